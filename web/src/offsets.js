// UTF-16 offsets (CodeMirror's) of byte offsets into the UTF-8 form of `text`.
export function byteOffsetsToIndices(text, byteOffsets) {
  if (/^[\x00-\x7f]*$/.test(text)) return byteOffsets.map((offset) => Math.min(offset, text.length));
  const wanted = [...new Set(byteOffsets)].sort((a, b) => a - b);
  const found = new Map();
  let bytes = 0;
  let index = 0;
  for (const offset of wanted) {
    while (bytes < offset && index < text.length) {
      const point = text.codePointAt(index);
      bytes += point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
      index += point >= 0x10000 ? 2 : 1;
    }
    found.set(offset, index);
  }
  return byteOffsets.map((offset) => found.get(offset));
}
