#!/usr/bin/env python3
"""Writes the small tokenizer.json fixtures of the tokenizer tests and the texts they encode.

Each fixture is a tiny BPE model trained here on a fixed corpus, wrapped in the pipeline of one
kind of real definition. Deterministic: running it again rewrites the same files.
"""
import json
import os
import random
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
MARK = "\u2581"

CORPUS = """The quick brown fox jumps over the lazy dog. A photo of a cat sleeping on the sofa.
Closed eyes, open eyes, a smiling child at the beach during sunset. Mountains covered in snow.
Une photo de vacances à la plage, été deux mille vingt. Ein Hund läuft über die Straße.
日本の写真 東京の夜景 桜の木 猫と犬 家族の集合写真 北京 上海 中文 照片 一只猫
Numbers 2024 12 345 6789 and prices like 3.50 or 10,000 people in the stadium.
red green blue yellow orange purple black white grey brown pink
birthday party wedding portrait landscape architecture street food travel
the the the of of and and a a in in on on with with photo photo photos
hello world hello there hello hello world wide web
Ελληνικά κείμενα ΟΔΟΣ σοφία καλημέρα Привет мир фотография
"""


def words_of(text, split_mode):
  if split_mode == "mark":  # Gemma/SentencePiece style: a word carries its leading mark
    return [MARK + w for w in text.split()]
  return text.split()


def train(words, merges_wanted, prefix="", suffix=""):
  counts = Counter(words)
  seqs = {}
  alphabet = set()
  for w in counts:
    chars = list(w)
    symbols = [c if i == 0 else prefix + c for i, c in enumerate(chars)]
    symbols[-1] += suffix
    seqs[w] = symbols
    alphabet.update(symbols)
  merges = []
  vocab = sorted(alphabet)
  known = set(vocab)
  for _ in range(merges_wanted):
    pairs = Counter()
    for w, s in seqs.items():
      for a, b in zip(s, s[1:]):
        pairs[(a, b)] += counts[w]
    if not pairs:
      break
    (a, b), _ = min(pairs.items(), key=lambda kv: (-kv[1], kv[0]))
    new = a + (b[len(prefix):] if prefix and b.startswith(prefix) else b)
    merges.append((a, b))
    if new not in known:
      known.add(new)
      vocab.append(new)
    for w, s in seqs.items():
      out, i = [], 0
      while i < len(s):
        if i + 1 < len(s) and s[i] == a and s[i + 1] == b:
          out.append(new)
          i += 2
        else:
          out.append(s[i])
          i += 1
      seqs[w] = out
  return vocab, merges


def added(content, id_, special=False, single_word=False, lstrip=False, rstrip=False,
          normalized=False):
  return {"id": id_, "content": content, "single_word": single_word, "lstrip": lstrip,
          "rstrip": rstrip, "normalized": normalized, "special": special}


def write(name, definition):
  with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
    json.dump(definition, f, ensure_ascii=False, indent=1)
    f.write("\n")


def vocab_with(head, tokens):
  vocab = {}
  for t in head + tokens:
    if t not in vocab:
      vocab[t] = len(vocab)
  return vocab


def siglip2_like():
  # Gemma's pipeline as the SigLIP2 text encoder ships it: spaces become the mark, one BPE
  # word per stretch, byte fallback, merges as arrays, <eos> appended, padded to 64.
  specials = ["<pad>", "<eos>", "<bos>", "<unk>", "<image>", "<mask>", "ab"]
  byte_tokens = ["<0x%02X>" % b for b in range(256)]
  tokens, merges = train(words_of(CORPUS, "mark"), 400)
  tokens = [t for t in tokens if not t.startswith("<0x")]
  vocab = vocab_with(specials + byte_tokens, tokens)
  return {
      "version": "1.0",
      "truncation": {"direction": "Right", "max_length": 64, "strategy": "LongestFirst",
                     "stride": 0},
      "padding": {"strategy": {"Fixed": 64}, "direction": "Right", "pad_to_multiple_of": None,
                  "pad_id": 0, "pad_type_id": 0, "pad_token": "<pad>"},
      "added_tokens": [
          added("<pad>", 0, special=True), added("<eos>", 1, special=True),
          added("<bos>", 2, special=True), added("<unk>", 3, special=True),
          added("<image>", 4), added("<mask>", 5, lstrip=True),
          added("ab", 6, single_word=True),
          added("hello world", len(vocab), normalized=True),  # not in the model's vocabulary
      ],
      "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": MARK},
      "pre_tokenizer": {"type": "Split", "pattern": {"String": " "},
                        "behavior": "MergedWithPrevious", "invert": False},
      "post_processor": {
          "type": "TemplateProcessing",
          "single": [{"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "<eos>", "type_id": 0}}],
          "pair": [{"Sequence": {"id": "A", "type_id": 0}},
                   {"SpecialToken": {"id": "<eos>", "type_id": 0}},
                   {"Sequence": {"id": "B", "type_id": 1}},
                   {"SpecialToken": {"id": "<eos>", "type_id": 1}}],
          "special_tokens": {"<eos>": {"id": "<eos>", "ids": [1], "tokens": ["<eos>"]}}},
      "decoder": None,
      "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>",
                "continuing_subword_prefix": None, "end_of_word_suffix": None,
                "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
                "vocab": vocab, "merges": [[a, b] for a, b in merges]},
  }


def metaspace():
  # SentencePiece-style: NFKC, lower case and strip, Metaspace split with the mark prepended
  # to the first word only, merges as "a b" strings, unknowns not fused, <s> in front, the
  # end kept under truncation, padding on the left to a multiple of 8.
  specials = ["<unk>", "<s>", "</s>", "[SEP]", "xii"]
  text = CORPUS.lower()
  tokens, merges = train(words_of(text, "mark"), 300)
  vocab = vocab_with(specials, tokens)
  return {
      "version": "1.0",
      "truncation": {"direction": "Left", "max_length": 20, "strategy": "LongestFirst",
                     "stride": 0},
      "padding": {"strategy": "BatchLongest", "direction": "Left", "pad_to_multiple_of": 8,
                  "pad_id": 2, "pad_type_id": 0, "pad_token": "</s>"},
      "added_tokens": [
          added("<unk>", 0, special=True), added("<s>", 1, special=True),
          added("</s>", 2, special=True), added("[SEP]", 3, special=True, rstrip=True),
          # ROMAN NUMERAL TWELVE, "xii" once normalised; an id of its own past the vocabulary.
          added("\u216b", len(vocab), normalized=True),
      ],
      "normalizer": {"type": "Sequence", "normalizers": [
          {"type": "NFKC"}, {"type": "Lowercase"},
          {"type": "Strip", "strip_left": True, "strip_right": False}]},
      "pre_tokenizer": {"type": "Metaspace", "replacement": MARK, "prepend_scheme": "first",
                        "split": True},
      "post_processor": {
          "type": "TemplateProcessing",
          "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}}],
          "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                   {"Sequence": {"id": "A", "type_id": 0}},
                   {"Sequence": {"id": "B", "type_id": 1}}],
          "special_tokens": {"<s>": {"id": "<s>", "ids": [1], "tokens": ["<s>"]}}},
      "decoder": None,
      "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>",
                "continuing_subword_prefix": None, "end_of_word_suffix": None,
                "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                "vocab": vocab, "merges": ["%s %s" % m for m in merges]},
  }


def regex_split():
  # Pattern-driven: regex Replace and NFD, a Sequence of Split steps covering the other
  # behaviours and invert, word-piece prefix and end-of-word suffix, ignore_merges.
  specials = ["[UNK]", "<|endoftext|>", "<|user|>", "[CLS]", "[SEP]"]
  text = CORPUS
  tokens, merges = train(text.split(), 300, prefix="##", suffix="</w>")
  vocab = vocab_with(specials, tokens + ["photograph</w>"])
  return {
      "version": "1.0",
      "truncation": {"direction": "Right", "max_length": 24, "strategy": "LongestFirst",
                     "stride": 0},
      "padding": None,
      "added_tokens": [
          added("[UNK]", 0, special=True), added("<|endoftext|>", 1, special=True),
          added("<|user|>", 2, single_word=True), added("[CLS]", 3, special=True),
          added("[SEP]", 4, special=True),
      ],
      "normalizer": {"type": "Sequence", "normalizers": [
          {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
          {"type": "NFD"},
          {"type": "Prepend", "prepend": " "}]},
      "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
          {"type": "Split", "pattern": {"Regex": " ?\\p{L}+| ?\\p{N}| ?[^\\s\\p{L}\\p{N}]+|\\s+"},
           "behavior": "Isolated", "invert": False},
          {"type": "Split", "pattern": {"String": " "}, "behavior": "Removed", "invert": False},
          {"type": "Split", "pattern": {"Regex": "[aeiou]+"}, "behavior": "MergedWithNext",
           "invert": False},
          {"type": "Split", "pattern": {"Regex": "\\p{Lu}"}, "behavior": "Contiguous",
           "invert": True},
          {"type": "Split", "pattern": {"Regex": "x*"}, "behavior": "Isolated",
           "invert": False}]},
      "post_processor": {
          "type": "TemplateProcessing",
          "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
          "pair": [{"Sequence": {"id": "A", "type_id": 0}},
                   {"Sequence": {"id": "B", "type_id": 1}}],
          "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [3], "tokens": ["[CLS]"]},
                             "[SEP]": {"id": "[SEP]", "ids": [4], "tokens": ["[SEP]"]}}},
      "decoder": None,
      "model": {"type": "BPE", "dropout": None, "unk_token": "[UNK]",
                "continuing_subword_prefix": "##", "end_of_word_suffix": "</w>",
                "fuse_unk": True, "byte_fallback": False, "ignore_merges": True,
                "vocab": vocab, "merges": [[a, b] for a, b in merges]},
  }


def texts():
  fixed = [
      "", " ", "  ", "\t", "\n", "a", "A", "hello world", "Hello World", "hello  world",
      " leading space", "trailing space ", "  both  ", "multiple   spaces   inside",
      "tabs\tand\nnewlines\r\nmixed", "The quick brown fox jumps over the lazy dog.",
      "a photo of a cat", "closed eyes", "A smiling child at the beach during sunset",
      "日本の写真", "東京の夜景と桜", "中文照片一只猫", "한국어 사진", "🎉", "👨‍👩‍👧‍👦 family",
      "emoji 😀😃😄 in text", "Ελληνικά ΟΔΟΣ σοφία", "Привет мир", "été à la plage",
      "e\u0301te\u0301 decomposed", "ﬁne ligature", "Ⅻ roman", "ＦＵＬＬＷＩＤＴＨ", "İstanbul",
      "ΣΑΣ final sigma", "<bos>", "<eos>", "<pad><pad>", "<bos>hello<eos>", "a<image>b",
      "x <mask> y", "x   <mask>", "ab", "ab cd", "xab", "ab_", " ab ", "hello world again",
      "say hello world", "[SEP]", "a [SEP]   b", "<s>start", "</s>", "<|endoftext|>",
      "hi <|user|> there", "hi<|user|>there", "<|endoftext|><|endoftext|>", "<unk>",
      "numbers 2024 and 3.50", "10,000 people", "a" * 80, "ab" * 50, " " * 30,
      "photograph", "photographs", "XII", "xii", "Ⅻ", "\u00a0nbsp\u00a0", "\u3000ideographic",
      "zero\u200bwidth", "mixed 日本 english 中文 123", "\U0001F600" * 5, "!!!???...",
      "@#$%^&*()", "C++ and C#", "snake_case_name", "CamelCaseWord", "UPPER lower",
      "the the the the", "of and in on with", "qwxz unknown letters ÿ þ",
  ]
  rng = random.Random(20261216)
  pieces = CORPUS.split() + ["<bos>", "<eos>", "<image>", " <mask>", "ab", "[SEP]",
                             "<|user|>", "<|endoftext|>", "Ⅻ", "🎉", "\u00e9", "  ", "\t",
                             "\n", "😀", "hello world", "ÿ", "x", "X"]
  generated = []
  while len(fixed) + len(generated) < 320:
    n = rng.randint(1, 12)
    sep = rng.choice([" ", " ", " ", "", "  "])
    generated.append(sep.join(rng.choice(pieces) for _ in range(n)))
  return fixed + generated


def main():
  write("siglip2_like.json", siglip2_like())
  write("metaspace.json", metaspace())
  write("regex_split.json", regex_split())
  with open(os.path.join(HERE, "texts.json"), "w", encoding="utf-8") as f:
    json.dump(texts(), f, ensure_ascii=False, indent=0)
    f.write("\n")


if __name__ == "__main__":
  main()
