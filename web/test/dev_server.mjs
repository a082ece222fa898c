// Serves a built playground for a look in a browser: node test/dev_server.mjs DIR [ZINDLE_EXPAND]
// With the path of a native zindle-expand, it also answers the stand-in engine of test/fake/.
import { startServer } from "./server.mjs";
import { expandRoute } from "./fake/expand_route.mjs";

const [root, expander] = process.argv.slice(2);
const server = await startServer(root, expander ? { "/__expand": expandRoute(expander) } : {});
console.log(`serving ${root} at ${server.url}`);
