//! A small inventory of sensors whose accessors, constants and docs are named by zindle.
//!
//! Run with `cargo run --example demo`.

use zindle::{expr, item, zindle};

// One `macro_rules!` call declares a sensor type with a getter, a setter and a limit per
// reading; zindle joins the names.
macro_rules! sensor {
    ($name:ident { $($reading:ident: $ty:ty, max $max:literal);* $(;)? }) => {
        zindle! {
            #[doc = "Readings of the " $name " sensor."]
            #[derive(Debug, Default)]
            pub struct $name { $($reading: $ty),* }

            impl $name {
                $(
                    #[doc = "Upper limit of `" $reading "`."]
                    pub const [< $reading:upper _MAX >]: $ty = $max;

                    pub fn $reading(&self) -> $ty { self.$reading }

                    #[doc = "Sets `" $reading "`, clamped to its limit."]
                    pub fn [< set_ $reading >](&mut self, value: $ty) -> &mut Self {
                        self.$reading = if value > Self::[< $reading:upper _MAX >] {
                            Self::[< $reading:upper _MAX >]
                        } else {
                            value
                        };
                        self
                    }
                )*
            }
        }
    };
}

sensor!(Weather { temperature: i32, max 60; humidity: u8, max 100 });
sensor!(Engine { rpm: u32, max 7000; oil_pressure: u16, max 90 });

// `item!` makes items; here a constant named from two pieces.
item! {
    const [< DEMO_ VERSION >]: &str = "1";
}

// `expr!` makes an expression: a method whose name is joined from a fragment.
macro_rules! read {
    ($sensor:expr, $field:ident) => {
        expr!($sensor.[< $field >]())
    };
}

fn main() {
    let mut weather = Weather::default();
    weather.set_temperature(21).set_humidity(140);

    let mut engine = Engine::default();
    engine.set_rpm(9000).set_oil_pressure(45);

    println!("zindle demo {}", DEMO_VERSION);
    println!("weather: {weather:?}");
    println!(
        "  temperature {} (limit {}), humidity {} (limit {}, clamped from 140)",
        read!(weather, temperature),
        Weather::TEMPERATURE_MAX,
        read!(weather, humidity),
        Weather::HUMIDITY_MAX,
    );
    println!("engine: {engine:?}");
    println!(
        "  rpm {} (limit {}, clamped from 9000), oil pressure {} (limit {})",
        read!(engine, rpm),
        Engine::RPM_MAX,
        engine.oil_pressure(),
        Engine::OIL_PRESSURE_MAX,
    );
}
