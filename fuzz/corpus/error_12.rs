fn [< self >]() {}
