// Compiles the test contracts with the pinned solc (offline) into one JSON file:
// {"ContractName": {"abi": [...], "bytecode": "0x..."}}.
// Usage: node compile.js OUT.json SOURCE.sol...
'use strict';
const fs = require('fs');
const path = require('path');
const solc = require('solc');

const [out, ...files] = process.argv.slice(2);
const sources = {};
for (const file of files) sources[path.basename(file)] = {content: fs.readFileSync(file, 'utf8')};
const input = {
  language: 'Solidity',
  sources,
  settings: {optimizer: {enabled: true, runs: 200},
             outputSelection: {'*': {'*': ['abi', 'evm.bytecode.object']}}},
};
const dir = path.dirname(files[0]);
const findImports = (name) => ({contents: fs.readFileSync(path.join(dir, name), 'utf8')});
const output = JSON.parse(solc.compile(JSON.stringify(input), {import: findImports}));
const errors = (output.errors || []).filter((e) => e.severity === 'error');
if (errors.length > 0) {
  for (const e of errors) console.error(e.formattedMessage);
  process.exit(1);
}
const contracts = {};
for (const file of Object.keys(output.contracts)) {
  for (const [name, c] of Object.entries(output.contracts[file])) {
    if (c.evm.bytecode.object.length > 0) contracts[name] = {abi: c.abi, bytecode: '0x' + c.evm.bytecode.object};
  }
}
fs.writeFileSync(out, JSON.stringify(contracts));
