// The README's examples: every ```rust block with a join group in it, named after its section.
// The build reads them from README.md and hands them to the page as EXAMPLES_JSON.

export function readmeExamples(readme) {
  const examples = [];
  let heading = "";
  const counts = new Map();
  const lines = readme.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const title = /^(#+)\s+(.*)$/.exec(line);
    if (title) {
      heading = title[1] === "#" ? "Introduction" : title[2];
      continue;
    }
    if (line.trim() !== "```rust") continue;
    const body = [];
    for (i++; i < lines.length && lines[i].trim() !== "```"; i++) body.push(lines[i]);
    const code = body.join("\n") + "\n";
    if (!code.includes("[<")) continue;
    const count = (counts.get(heading) ?? 0) + 1;
    counts.set(heading, count);
    examples.push({ heading, count, code });
  }
  // A section with several examples numbers them.
  return examples.map(({ heading, count, code }) => ({
    name: counts.get(heading) > 1 ? `${heading} (${count})` : heading,
    code,
  }));
}
