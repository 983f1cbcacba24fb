// Fetches highlight.js from the npm registry, checks the package against the sha512 integrity
// the registry publishes for that version, and joins the core and every language module into
// one script that defines the global hljs with all languages registered.
//
// node makebundle.mjs <npm> <version> <output folder>
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, writeFileSync, renameSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [npm, version, outDir] = process.argv.slice(2);
const packageName = `highlight.js@${version}`;

function fail(message) {
    console.error(`error: ${message}`);
    process.exit(1);
}

function run(command, args) {
    try {
        return execFileSync(command, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    } catch (error) {
        const detail = (error.stderr || error.message || "").toString().trim().split("\n").slice(-3).join(" ");
        fail(`couldn't fetch ${packageName} from the npm registry (${command} ${args[0]}): ${detail}`);
    }
}

const expected = run(npm, ["view", packageName, "dist.integrity"]).trim();
if (!/^sha512-[A-Za-z0-9+/]+=*$/.test(expected))
    fail(`the npm registry published no sha512 integrity for ${packageName} (got "${expected}")`);

const work = mkdtempSync(join(tmpdir(), "velmora-hljs-"));
try {
    const packed = JSON.parse(run(npm, ["pack", packageName, "--json", "--pack-destination", work]));
    const tarball = join(work, packed[0].filename);
    const actual = "sha512-" + createHash("sha512").update(readFileSync(tarball)).digest("base64");
    if (actual !== expected)
        fail(`the downloaded ${packageName} doesn't match the registry's integrity (${actual} instead of ${expected})`);
    execFileSync("tar", ["-xzf", tarball, "-C", work]);

    const lib = join(work, "package", "lib");
    const index = readFileSync(join(lib, "index.js"), "utf8");
    const registration = /hljs\.registerLanguage\('([^']+)', require\('\.\/languages\/([^']+)'\)\);/g;
    const languages = [...index.matchAll(registration)].map(m => ({ name: m[1], file: m[2] }));
    if (languages.length === 0)
        fail(`found no languages in ${packageName}`);

    const module = source =>
        "(function () { var module = { exports: {} }; var exports = module.exports;\n" +
        source + "\nreturn module.exports; })()";
    const parts = [
        `/* highlight.js ${version} (BSD-3-Clause), the core and ${languages.length} languages */\n` +
            "var hljs = " + module(readFileSync(join(lib, "core.js"), "utf8")) + ";\n",
    ];
    for (const { name, file } of languages) {
        const source = readFileSync(join(lib, "languages", file + ".js"), "utf8");
        parts.push(`hljs.registerLanguage(${JSON.stringify(name)}, ${module(source)});\n`);
    }
    mkdirSync(outDir, { recursive: true });
    const target = join(outDir, "highlight.bundle.js");
    writeFileSync(target + ".part", parts.join(";\n"));
    renameSync(target + ".part", target);
} finally {
    rmSync(work, { recursive: true, force: true });
}
