fn [< env!("A=B") >]() {}
