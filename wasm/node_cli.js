// zindle-expand under Node (linked with --pre-js). Emscripten gives the program an
// environment of its own and takes every standard stream for a terminal; the program is
// to see the process's, as the native one does.
Module["preRun"] = function () {
  // Its default variables (USER, HOME, LANG, ...) go unless the process has them.
  for (var name of ["USER", "LOGNAME", "PATH", "PWD", "HOME", "LANG", "_"]) ENV[name] = undefined;
  Object.assign(ENV, process.env);
};
Module["onRuntimeInitialized"] = function () {
  var tty = require("tty");
  for (var fd = 0; fd < 3; ++fd) {
    if (FS.streams[fd]) FS.streams[fd].tty = tty.isatty(fd);
  }
};
// Where nesting outgrows the JavaScript stack before the engine's checks see it, the run
// ends with the engine's own message rather than Node's.
Module["quit"] = function (status, thrown) {
  if (thrown instanceof RangeError) {
    process.stderr.write("error: input nested too deeply\n\n");
    status = Math.max(status, 1);
  } else if (!(thrown instanceof ExitStatus)) {
    process.stderr.write("error: zindle-expand: internal error: " + thrown + "\n");
  }
  process.exit(status);
};
