fn [< env!(NAME) >]() {}
