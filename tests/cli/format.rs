use zindle::zindle;

pub struct Config { name: String, retries: u32 }

// Items: the expansion is formatted, the code around it is not.
zindle! { impl Config { pub fn [< get_ name >](&self) -> &str { &self.name } pub fn [< get_ retries >](&self) -> u32 { self.retries } } }

mod nested {
    // Lines after the first are indented as the invocation is.
    zindle! { pub fn [< a b >]() -> u32 { 1 } }
}

fn   main() {
    let config = Config { name: String::new(), retries: 3 };
    // A statement, and an expression.
    zindle! { let [< total _retries >] = config.[< get_ retries >]() * 2; println!("{}", total_retries); }
    let name = zindle!(config . [< get_ name >] ( ));
    // A type, where an expression could stand.
    let shown: &zindle!([< d yn >]   std::fmt::Debug) = &name;
}
