// A stand-in for the engine's WebAssembly build while it is being written: it asks the
// development server, which runs the native zindle-expand (see test/dev_server.mjs).
export async function loadZindle() {
  return {
    expand(source, { edition = "2021", env = {} } = {}) {
      const request = new XMLHttpRequest();
      request.open("POST", "/__expand", false);
      request.send(JSON.stringify({ source, edition, env }));
      return JSON.parse(request.responseText);
    },
  };
}
