// The shell's page script: receives the core's events for the page library and buffers
// those that arrive before the page has subscribed.
(function () {
  if (window.__LUMARKO_IPC__) return;
  var buffer = [];
  var sink = null;
  window.__LUMARKO_IPC__ = Object.freeze({
    event: function (name, payload) {
      if (sink) sink(name, payload);
      else buffer.push([name, payload]);
    },
    attach: function (fn) {
      sink = fn;
      var pending = buffer;
      buffer = [];
      pending.forEach(function (e) { fn(e[0], e[1]); });
    }
  });
})();
