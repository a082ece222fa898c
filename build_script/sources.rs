//! The engine's sources as `sources.txt` lists them, and the unity files they are compiled
//! as.

use std::fs;
use std::path::{Path, PathBuf};

#[path = "source_costs.rs"]
mod source_costs;

/// The list of sources, shared with CMakeLists.txt.
pub const LIST: &str = "sources.txt";

/// The most translation units the engine is compiled as. A unit includes several sources,
/// so the headers and library templates they share are compiled once per unit instead of
/// once per source; more units than jobs would only repeat that work. Past eight, the largest
/// sources bound the time and the extra units mostly cost CPU.
const MAX_UNITS: usize = 8;

/// The sources the compiler plug-in links, sorted, and the folders they lie in; `Err` when
/// the list cannot be read or names nothing.
pub fn plugin_sources(root: &Path) -> Result<(Vec<PathBuf>, Vec<PathBuf>), String> {
    listed(root, |_, mark| mark == "plugin")
}

/// The sources of `libraries`, sorted, and the folders they lie in; `Err` when the list
/// cannot be read or names nothing.
pub fn library_sources(
    root: &Path,
    libraries: &[&str],
) -> Result<(Vec<PathBuf>, Vec<PathBuf>), String> {
    listed(root, |library, _| libraries.contains(&library))
}

/// The sources of the lines for which `wanted(library, mark)` holds.
fn listed(
    root: &Path,
    wanted: impl Fn(&str, &str) -> bool,
) -> Result<(Vec<PathBuf>, Vec<PathBuf>), String> {
    let list = fs::read_to_string(root.join(LIST))
        .map_err(|error| format!("cannot read {}: {error}", root.join(LIST).display()))?;
    let mut sources = Vec::new();
    let mut folders = Vec::new();
    for line in list.lines().filter(|line| !line.starts_with('#')) {
        if let [library, mark, pattern] = line.split_whitespace().collect::<Vec<_>>()[..] {
            if !wanted(library, mark) {
                continue;
            }
            for file in matching(root, pattern) {
                if let Some(folder) = file.parent() {
                    folders.push(folder.to_path_buf());
                }
                sources.push(file);
            }
        }
    }
    sources.sort();
    folders.sort();
    folders.dedup();
    if sources.is_empty() {
        return Err(format!(
            "{} names no C++ source to build",
            root.join(LIST).display()
        ));
    }
    Ok((sources, folders))
}

/// The files that `pattern` names under `root`; `*` matches a whole name or, before
/// `.cpp`, any name.
fn matching(root: &Path, pattern: &str) -> Vec<PathBuf> {
    let mut paths = vec![root.to_path_buf()];
    let parts: Vec<&str> = pattern.split('/').collect();
    for (index, part) in parts.iter().enumerate() {
        let last = index + 1 == parts.len();
        let mut next = Vec::new();
        for dir in &paths {
            let Some(suffix) = part.strip_prefix('*') else {
                next.push(dir.join(part));
                continue;
            };
            for entry in fs::read_dir(dir).into_iter().flatten().flatten() {
                let path = entry.path();
                let name = entry.file_name().to_string_lossy().into_owned();
                if name.ends_with(suffix) && path.is_dir() != last {
                    next.push(path);
                }
            }
        }
        paths = next;
    }
    paths.retain(|path| path.is_file());
    paths
}

/// What a source weighs when the units are balanced: what it was measured to add to a unit
/// (`source_costs.rs`), or for a source not measured yet an estimate from its lines of code.
/// A generated table compiles at a fraction of the cost of written code per line.
fn weight(root: &Path, source: &Path) -> u32 {
    let relative = source.strip_prefix(root).unwrap_or(source);
    if let Some(&(_, cost)) = source_costs::MEASURED
        .iter()
        .find(|(name, _)| Path::new(name) == relative)
    {
        return cost;
    }
    let text = fs::read_to_string(source).unwrap_or_default();
    let code = text
        .lines()
        .map(str::trim)
        .filter(|line| !line.is_empty() && !line.starts_with("//"))
        .count() as u32;
    if text.starts_with("// Generated") {
        code / 4
    } else {
        300 + code * 4
    }
}

/// Writes the unity files that make up the engine, the sources spread over them so that
/// each unit weighs about the same, and returns their paths, the heaviest unit first so that
/// it starts first when jobs are short. Their number follows cargo's job count, not the
/// jobserver tokens free at the start: tokens that come free later can still be used, and
/// the same settings always make the same files, as compiler caches need to find them again.
pub fn write_units(root: &Path, sources: &[PathBuf], dir: &Path, job_count: usize) -> Vec<PathBuf> {
    let count = job_count.min(MAX_UNITS).min(sources.len()).max(1);
    // Each source as the unit includes it: relative to the root, with `/`.
    let mut weighed = Vec::new();
    for source in sources {
        let relative = source.strip_prefix(root).unwrap_or(source);
        weighed.push((
            weight(root, source),
            relative.to_string_lossy().replace('\\', "/"),
        ));
    }
    // Heaviest first, each into the lightest unit so far; ties by path, so the same
    // sources always give the same units.
    let mut units: Vec<(u32, String)> = vec![(0, String::new()); count];
    while let Some((weight, name)) = take_heaviest(&mut weighed) {
        let unit = units
            .iter_mut()
            .min_by_key(|unit| unit.0)
            .expect("at least one unit");
        unit.0 += weight;
        unit.1.push_str(&format!("#include \"{name}\"\n"));
    }
    fs::create_dir_all(dir).expect("create the unit directory");
    // Units left from a build with more jobs would lie beside the ones compiled, as if part
    // of the engine.
    for entry in fs::read_dir(dir).into_iter().flatten().flatten() {
        let _ = fs::remove_file(entry.path());
    }
    let mut paths = Vec::new();
    while let Some((_, text)) = take_heaviest(&mut units) {
        let path = dir.join(format!("engine_{}.cpp", paths.len()));
        fs::write(&path, text).expect("write a unit of the engine");
        paths.push(path);
    }
    paths
}

/// Takes the heaviest of `items` out, the first by text among equals. A search for each
/// of a few dozen items, which compiles to far less code than a sort.
fn take_heaviest(items: &mut Vec<(u32, String)>) -> Option<(u32, String)> {
    let mut heaviest = 0;
    for index in 1..items.len() {
        let (item, best) = (&items[index], &items[heaviest]);
        if item.0 > best.0 || (item.0 == best.0 && item.1 < best.1) {
            heaviest = index;
        }
    }
    (!items.is_empty()).then(|| items.swap_remove(heaviest))
}
