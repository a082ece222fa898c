fn [< env!("MISSING") >]() {}
