// Renders Mermaid texts with the mermaid that mermaid-cli ships, in one page of one browser, the
// way mermaid-cli renders a single diagram (mermaid.render into the page's container). Loading
// mermaid once instead of once per diagram is what makes a few hundred diagrams affordable.
//
// node render.mjs <puppeteer config JSON> <input JSON: array of texts> <output folder>
// Writes <output folder>/<n>.svg for the n-th text (from 1); exits 1 at the first text that
// does not render, naming it and mermaid's error.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer";

const [configPath, inputPath, outDir] = process.argv.slice(2);
const texts = JSON.parse(readFileSync(inputPath, "utf8"));
const modules = join(dirname(fileURLToPath(import.meta.url)), "node_modules");
const cliPage = join(modules, "@mermaid-js", "mermaid-cli", "dist", "index.html");
const mermaidScript = join(modules, "mermaid", "dist", "mermaid.js");

const browser = await puppeteer.launch(JSON.parse(readFileSync(configPath, "utf8")));
let failed = false;
try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(cliPage).href);
    await page.addScriptTag({ path: mermaidScript });
    await page.evaluate(() => globalThis.mermaid.initialize({ startOnLoad: false }));
    for (let i = 0; i < texts.length; ++i) {
        try {
            const svg = await page.$eval("#container", async (container, text, n) => {
                const { svg } = await globalThis.mermaid.render(`diagram${n}`, text, container);
                container.innerHTML = svg;
                return new XMLSerializer().serializeToString(container.getElementsByTagName("svg")[0]);
            }, texts[i], i + 1);
            writeFileSync(join(outDir, `${i + 1}.svg`), svg);
        } catch (error) {
            console.error(`diagram ${i + 1}: ${error.message}`);
            failed = true;
            break;
        }
    }
} finally {
    await browser.close();
}
process.exit(failed ? 1 : 0);
