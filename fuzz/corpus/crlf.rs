fn main() {
    let s = "crlf
line";
}
