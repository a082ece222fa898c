use zindle::{expr, zindle};

zindle! {
    fn [< env!("CARGO_CRATE_NAME") _banner >]() -> String {
        format!("{} {}", env!("CARGO_BIN_NAME"), env!("CARGO_PKG_VERSION_PRE"))
    }
}

fn main() {
    println!("{}", crate_fixture_banner());
    println!("{}", crate_fixture::crate_fixture_version());
    println!("{}", crate_fixture::inline::shape_count());
    println!("{}", crate_fixture::shapes::SIDES_cm);
    println!("{}", crate_fixture::shapes::circle::detail::RADIUS_cm);
    println!("{}", crate_fixture::shapes::circle::circle_area(2.0));
    let _ = crate_fixture::renamed::RenamedModule;
    println!("{}", expr!([< env!("CARGO_PKG_VERSION_MAJOR") env!("CARGO_PKG_VERSION_MINOR") >]));
}
