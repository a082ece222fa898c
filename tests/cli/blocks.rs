// Invocations in a file that imports `zindle!`; the rest of the file stays as written.
use zindle::zindle;

zindle! {
    /// A configuration with getters.
    #[derive(Debug, Default)]
    pub struct [< App Config >] {
        retries: u32, // how often to try
        name: String,
    }

    impl [< App Config >] {
        pub fn [< get_ retries >](&self) -> u32 {
            self.retries
        }
        /* block comments stay too */
        pub fn [< get_ name >](&self) -> &str { &self.name }
    }
}

fn main() {
    let config = zindle::expr!([< App Config >]::default());
    zindle! { println!("{}", config.[< get_ retries >]()); }
    let unchanged = zindle!((1 + 2) * 3);
}
