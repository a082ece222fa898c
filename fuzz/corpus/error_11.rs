let s = [< env!("SPACED") >];
