use zindle::zindle;

// `gen` names a function in 2021, the default, and is refused in 2024, which reserves it.
zindle! { fn [< ge n >]() {} }
zindle! { pub fn [< ge n _count >]() -> u32 { let [< ge n >] = 1; 2 } }
