// The page's state in the URL fragment: `#s=` and the base64url of a JSON object
// {code, env: [[name, value], ...], edition}, so that a link brings back what was on screen.

export const EDITIONS = ["2015", "2018", "2021", "2024"];
export const DEFAULT_EDITION = "2021";

function toBase64Url(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function encodeState({ code, env, edition }) {
  const json = JSON.stringify({ code, env, edition });
  return "s=" + toBase64Url(new TextEncoder().encode(json));
}

// The state in a fragment (with or without its `#`), or null when it holds none or a
// damaged one; missing fields take their defaults.
export function decodeState(fragment) {
  const match = /^#?s=([A-Za-z0-9_-]*)$/.exec(fragment);
  if (!match) return null;
  try {
    const value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(fromBase64Url(match[1])));
    const env = Array.isArray(value.env)
      ? value.env.filter((pair) => Array.isArray(pair) && pair.length === 2).map(([n, v]) => [String(n), String(v)])
      : [];
    return {
      code: typeof value.code === "string" ? value.code : "",
      env,
      edition: EDITIONS.includes(value.edition) ? value.edition : DEFAULT_EDITION,
    };
  } catch {
    return null;
  }
}
