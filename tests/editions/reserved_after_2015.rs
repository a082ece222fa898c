// Joined into keywords, these cannot name functions in 2018 and later.
//@ edition: 2018 2021 2024
use zindle::zindle;

zindle! { fn [< as ync >]() {} }
zindle! { fn [< tr y >]() {} }
zindle! { fn [< d yn >]() {} }
