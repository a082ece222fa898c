// Compiles zindle-expand, main.cpp and all, with the libraries it links (as sources.txt lists
// them, so that a new source needs only its line there) into a static library, and links
// it into the binary. Each source is a translation unit of its own, as in the CMake build:
// unlike the plug-in's, the native tools' sources are not written to share one unit.

#[path = "../build_script/cxx.rs"]
mod cxx;
#[path = "../build_script/jobs.rs"]
mod jobs;
// The unity files are the plug-in's.
#[allow(dead_code)]
#[path = "../build_script/sources.rs"]
mod sources;

use std::env;
use std::path::{Path, PathBuf};

use cxx::{fail, Library, Unit};

/// The libraries zindle-expand is built from, as sources.txt names them.
const LIBRARIES: &[&str] = &["engine", "native", "macro_rules", "zindle", "cli"];

fn main() {
    let package = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let root = package
        .parent()
        .expect("the repository holds cli/")
        .to_path_buf();
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));

    let (sources, folders) =
        sources::library_sources(&root, LIBRARIES).unwrap_or_else(|message| fail(&message));
    // The public header lies apart from the sources that implement it.
    let include = root.join("include");
    for path in [
        &package.join("build.rs"),
        &root.join("build_script"),
        &root.join(sources::LIST),
        &include,
    ]
    .into_iter()
    .chain(&folders)
    {
        println!("cargo:rerun-if-changed={}", path.display());
    }

    let units = sources
        .iter()
        .map(|source| Unit {
            object: object_name(&root, source),
            source: source.clone(),
        })
        .collect();
    let version = env::var("CARGO_PKG_VERSION").expect("CARGO_PKG_VERSION");
    let library = Library {
        root: &root,
        out_dir: &out_dir,
        units,
        include_dirs: vec![include],
        defines: vec![format!("ZINDLE_VERSION=\"{version}\"")],
    };
    cxx::build(&library, Vec::new());
}

/// `hosts/native/lexer/lexer.cpp` as `hosts_native_lexer_lexer`: sources in different
/// folders may share a name.
fn object_name(root: &Path, source: &Path) -> String {
    let relative = source
        .strip_prefix(root)
        .unwrap_or(source)
        .with_extension("");
    relative
        .components()
        .map(|part| part.as_os_str().to_string_lossy())
        .collect::<Vec<_>>()
        .join("_")
}
