// Reads one variable through a join group; the build must record that it depends on it.
use zindle::zindle;

zindle! {
    pub const [< env!("ZINDLE_TRACKED_NAME") >]: u8 = 1;
}
