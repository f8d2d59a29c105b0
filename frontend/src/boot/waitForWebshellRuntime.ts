// Resolves once the page may start: at once inside the shell (its bridge exists before any page
// script) or when the document is parsed; otherwise on the first of DOMContentLoaded and load.
export function waitForWebshellRuntime(): Promise<void> {
  if (typeof window === 'undefined' || window.__WEBSHELL_INTERNALS__ || document.readyState !== 'loading') {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const done = () => {
      document.removeEventListener('DOMContentLoaded', done);
      window.removeEventListener('load', done);
      resolve();
    };
    document.addEventListener('DOMContentLoaded', done);
    window.addEventListener('load', done);
  });
}
