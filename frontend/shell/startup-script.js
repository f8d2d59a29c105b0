// Injected by the desktop shell into the main window before any script of the page runs (after
// the command bridge exists). It forwards the page's start-up milestones and every uncaught
// error to the application log, so a page that never paints still leaves a trace. It is kept
// outside the page bundle: the executable embeds this file as it is.
(function () {
  window.__POS_DEBUG_LOG__ = function (message) {
    try {
      // Fire and forget: logging must never hold up or break the page. A refused call is
      // swallowed too; left unhandled it would be logged as a rejection, and that log refused.
      var pending = window.__WEBSHELL_INTERNALS__.invoke('desktop_debug_log', {
        message: '[webview] ' + String(message),
      });
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    } catch (_) {}
  };
  var log = window.__POS_DEBUG_LOG__;

  log('init ' + location.href);

  window.addEventListener('error', function (event) {
    log(
      'error ' +
        (event.message || 'unknown error') +
        ' @ ' +
        (event.filename || 'unknown') +
        ':' +
        (event.lineno || 0) +
        ':' +
        (event.colno || 0),
    );
  });

  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    var text = reason && reason.stack ? reason.stack : reason && reason.message ? reason.message : String(reason);
    log('unhandledrejection ' + text);
  });

  document.addEventListener('DOMContentLoaded', function () {
    log('domcontentloaded');
  });

  window.addEventListener('load', function () {
    log('load');
  });
})();
