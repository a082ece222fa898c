// 2024 reserves `gen`: joined, it cannot name a function.
//@ edition: 2024
use zindle::zindle;

zindle! { fn [< ge n >]() {} }
