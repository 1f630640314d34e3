// Starts `pellix lsp` for .plx files; the executable is the setting pellix.path ("pellix" on
// the PATH unless set).
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration('pellix').get('path', 'pellix');
  const server = { command, args: ['lsp'] };
  client = new LanguageClient('pellix', 'Pellix', { run: server, debug: server },
                              { documentSelector: [{ language: 'pellix' }] });
  context.subscriptions.push(client);
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
