use zindle::zindle;

// The variables come from `--env`.
zindle! {
    fn [< env!("ZINDLE_CLI_PREFIX") _ env!("ZINDLE_CLI_NAME"):snake >]() {}
    struct [< env!("ZINDLE_CLI_NAME") >];
}
