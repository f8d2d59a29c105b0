export interface FailureText {
  heading: string;
  text: string;
}

export const START_FAILURE: FailureText = {
  heading: 'Could not start the workspace',
  text: 'The local POS service may still be starting. Close and reopen the app.',
};

export const HANDOFF_FAILURE: FailureText = {
  heading: 'Could not open the workspace',
  text: 'Close and reopen the app.',
};

// Built with the DOM and CSSOM only: the page's security policy allows no inline markup styles,
// and the application's own style sheet may be what failed to load.
export function showFailureView(root: HTMLElement, failure: FailureText): void {
  const block = document.createElement('div');
  Object.assign(block.style, {
    width: '100%',
    height: '100%',
    boxSizing: 'border-box',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    fontFamily: 'Manrope, system-ui, sans-serif',
    color: '#0f172a',
    padding: '24px',
    textAlign: 'center',
  });
  const heading = document.createElement('h1');
  Object.assign(heading.style, { fontSize: '20px', margin: '0 0 8px' });
  heading.textContent = failure.heading;
  const line = document.createElement('p');
  Object.assign(line.style, { fontSize: '13px', color: '#475569', margin: '0' });
  line.textContent = failure.text;
  block.append(heading, line);
  root.replaceChildren(block);
}
