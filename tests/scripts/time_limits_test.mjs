// Every test of a build tree carries a time limit of its own, none above the longest allowed,
// so a test that hangs fails in minutes instead of holding a CI run of 90 minutes. Prints each
// test without a limit, or with one above the longest, and fails if there is any.
//
//   node tests/scripts/time_limits_test.mjs CTEST BUILD_DIR LONGEST_SECONDS
import { spawnSync } from "node:child_process";

const [ctest, buildDir, longestText] = process.argv.slice(2);
const longest = Number(longestText);
if (!ctest || !buildDir || !(longest > 0)) {
  console.error("usage: time_limits_test.mjs CTEST BUILD_DIR LONGEST_SECONDS");
  process.exit(2);
}

const listed = spawnSync(ctest, ["--show-only=json-v1", "--test-dir", buildDir], {
  encoding: "utf8",
  maxBuffer: 256 << 20,
});
if (listed.status !== 0) {
  console.error(`${ctest} --show-only failed: ${listed.stderr}`);
  process.exit(1);
}
const tests = JSON.parse(listed.stdout).tests;

const problems = [];
for (const test of tests) {
  const limit = (test.properties ?? []).find((property) => property.name === "TIMEOUT");
  if (!limit) {
    problems.push(`${test.name}: no TIMEOUT`);
  } else if (!(Number(limit.value) > 0 && Number(limit.value) <= longest)) {
    problems.push(`${test.name}: TIMEOUT ${limit.value}, not within 1 to ${longest} s`);
  }
}
if (tests.length === 0) problems.push("no tests listed");
for (const problem of problems) console.error(problem);
console.log(`${tests.length} tests, ${problems.length} without a time limit within ${longest} s`);
process.exit(problems.length === 0 ? 0 : 1);
