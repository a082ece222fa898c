const C: u8 = [< 'a 'b >];
