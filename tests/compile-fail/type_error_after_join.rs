// A call that joins rebuilds the stream, but the tokens it did not touch keep their spans.
use zindle::zindle;

zindle! {
    pub fn [< count_ all >]() -> u32 {
        let total: u32 = "many";
        total
    }
}
