fn [< a b:snake: >]() {}
