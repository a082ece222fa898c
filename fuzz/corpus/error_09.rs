fn [< env!("NAME", "extra") >]() {}
