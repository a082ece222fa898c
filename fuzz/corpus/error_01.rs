fn [< get_ name :kebab >]() {}
