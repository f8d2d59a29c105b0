// The fixture page's own script: proof that script files of the page's origin run, and a record
// of the policy's refusals for the test to read.
window.pageScriptRan = true;
window.policyViolations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.policyViolations.push({ directive: event.effectiveDirective, blocked: String(event.blockedURI) });
});
