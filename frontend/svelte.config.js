// Svelte 5 strips TypeScript from components itself; no preprocessor is needed.
export default {};
