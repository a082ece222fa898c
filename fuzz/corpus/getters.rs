struct Config { name: String, retries: u32 }
impl Config {
    #[doc = "Returns `" name "`."]
    pub fn [< get_ name >](&self) -> &String { &self.name }
    pub fn [< set_ retries >](&mut self, value: u32) { self.retries = value; }
}
