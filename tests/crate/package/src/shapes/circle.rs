// A non-`mod.rs` file: its child module lies in `circle/`.
pub mod detail;

zindle::zindle! {
    pub fn [< circle_ area >](r: f64) -> f64 { 3.0 * r * r }
}
