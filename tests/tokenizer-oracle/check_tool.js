// Checks vorn-tokenize against the reference tokenizer: every one-line text of TEXTS_JSON goes
// through both, and the printed id arrays must be equal line by line.
// Usage: node check_tool.js VORN_TOKENIZE TEXTS_JSON TOKENIZER_JSON...
// Exit status: 0 when all agree, 1 on any difference, 77 (skipped) without the oracle package.
'use strict';
const fs = require('fs');
const { execFileSync } = require('child_process');

let Tokenizer;
try {
  ({ Tokenizer } = require('@anush008/tokenizers'));
} catch (error) {
  console.log('SKIP: tokenizer oracle not installed (run scripts/bootstrap)');
  process.exit(77);
}

async function check(tool, definition, texts) {
  const tokenizer = Tokenizer.fromFile(definition);
  const expected = [];
  for (const text of texts) {
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
    expected.push(JSON.stringify(Array.from(encoding.getIds())));
  }
  const input = texts.map((text) => text + '\n').join('');
  const actual = execFileSync(tool, [definition], { input, maxBuffer: 64 << 20 })
    .toString('utf8')
    .split('\n');
  let failures = 0;
  texts.forEach((text, i) => {
    if (actual[i] !== expected[i]) {
      failures += 1;
      if (failures <= 10) {
        console.log(`${definition}: line ${i + 1} ${JSON.stringify(text)}\n  expected ` +
          `${expected[i]}\n  actual   ${actual[i]}`);
      }
    }
  });
  console.log(`${definition}: ${texts.length - failures} of ${texts.length} lines agree`);
  return failures === 0;
}

async function main() {
  const [tool, textsPath, ...definitions] = process.argv.slice(2);
  // The tool reads one text per line, so texts holding a line feed cannot be given to it.
  const texts = JSON.parse(fs.readFileSync(textsPath, 'utf8')).filter((t) => !t.includes('\n'));
  let ok = true;
  for (const definition of definitions) {
    if (!fs.existsSync(definition)) {
      console.log(`${definition}: not installed, skipped`);
      continue;
    }
    ok = (await check(tool, definition, texts)) && ok;
  }
  process.exit(ok ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
