// The components are checked with the page's own style sheet, so their layout is the real one.
import '../../src/styles/global.css';
import { beforeEach } from 'vitest';

beforeEach(() => {
  window.localStorage.clear();
  delete window.__WEBSHELL_INTERNALS__;
});
