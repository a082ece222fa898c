use zindle::{expr, zindle};

zindle! {
    fn [< env!("CARGO_CRATE_NAME") _banner >]() -> String {
        format!("{} {}", env!("CARGO_BIN_NAME"), env!("CARGO_PKG_VERSION_PRE"))
    }

    // What cargo set, as zindle read it.
    const NAMES: [&str; 5] = [
        stringify!([< env!("CARGO_PKG_NAME") >]),
        stringify!([< env!("CARGO_CRATE_NAME") >]),
        stringify!([< env!("CARGO_BIN_NAME") >]),
        stringify!([< v env!("CARGO_PKG_VERSION_MAJOR") _ env!("CARGO_PKG_VERSION_MINOR") _ env!("CARGO_PKG_VERSION_PATCH") >]),
        stringify!([< env!("SHAPE_PREFIX") _ env!("UNIT") >]),
    ];
}

fn main() {
    println!("{}", crate_fixture_banner());
    println!("{:?}", NAMES);
    println!("{}", crate_fixture::crate_fixture_version());
    println!("{}", crate_fixture::shapes::SIDES_CM);
    println!("{}", crate_fixture::shapes::circle::detail::RADIUS_CM);
    println!("{}", crate_fixture::shapes::circle::circle_area(2.0));
    let _ = crate_fixture::renamed::RenamedModule;
    println!(
        "{}",
        expr!([< env!("CARGO_PKG_VERSION_MAJOR") env!("CARGO_PKG_VERSION_MINOR") >])
    );
}
