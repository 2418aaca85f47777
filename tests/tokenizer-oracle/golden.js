// Prints the reference tokenizer's ids for a list of texts, as one JSON array of id arrays.
// Usage: node golden.js TOKENIZER_JSON TEXTS_JSON  (TEXTS_JSON holds a JSON array of strings)
// Test-only: the ids are the golden values the tokenizer tests compare against.
'use strict';
const fs = require('fs');
const { Tokenizer } = require('@anush008/tokenizers');

async function main() {
  const [tokenizerPath, textsPath] = process.argv.slice(2);
  if (!tokenizerPath || !textsPath) {
    console.error('usage: node golden.js TOKENIZER_JSON TEXTS_JSON');
    process.exit(2);
  }
  const texts = JSON.parse(fs.readFileSync(textsPath, 'utf8'));
  const tokenizer = Tokenizer.fromFile(tokenizerPath);
  const golden = [];
  for (const text of texts) {
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
    golden.push(Array.from(encoding.getIds()));
  }
  process.stdout.write(JSON.stringify(golden) + '\n');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
