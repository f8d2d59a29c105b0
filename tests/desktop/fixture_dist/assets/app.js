import "./alpha.js";
console.log("app");
