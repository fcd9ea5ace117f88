// The viewer page in headless Chromium against the analyzer's server: every
// view is walked as a user would, what each shows is checked, texts holding
// markup must show as text, and the console must stay free of errors.
//
// usage: node viewer_test.mjs BROWSER_SERVER
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const TABLE = '<b>Goods</b> & "Co"';
const BACKSLASH_FILE = "back\\slash<i>.db";
const KIND_RGB = { Free: [0x1a, 0x1a, 0x2e], Table: [0xf7, 0xb7, 0x31], Data: [0x5b, 0x9b, 0xd5],
                   Heap: [0x4e, 0xcd, 0xc4], IdxMeta: [0xa7, 0x8b, 0xfa], IdxData: [0x74, 0xb9, 0xff] };
let passed = 0, failed = 0;

function check(ok, what) {
  if (ok) { passed++; return; }
  failed++;
  console.log("FAIL: " + what);
}
function eq(got, want, what) { check(got === want, `${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`); }

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try { return execFileSync("which", [name]).toString().trim(); } catch {}
  }
  throw new Error("no chromium on PATH");
}

async function startServer(bin, dir) {
  const child = spawn(bin, [dir, "--huge"], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.on("exit", code => reject(new Error("server ended with " + code)));
    lines.on("line", l => { const m = /^port (\d+)$/.exec(l); if (m) resolve(Number(m[1])); });
  });
  return { child, port };
}

// The tooltip and colour of page-map square `i` (from 0) of the canvas in `sel`.
async function square(page, sel, i) {
  return page.$eval(sel, (cv, i) => {
    const C = 16, cols = Math.floor((cv.parentElement.clientWidth + 2) / C);
    const x = (i % cols) * C + 7, y = Math.floor(i / cols) * C + 7;
    const b = cv.getBoundingClientRect();
    cv.dispatchEvent(new MouseEvent("mousemove", { clientX: b.left + x, clientY: b.top + y, bubbles: true }));
    const d = cv.getContext("2d").getImageData(x, y, 1, 1).data;
    return { title: cv.title, rgba: [d[0], d[1], d[2], d[3]] };
  }, i);
}

async function text(page, sel) { return (await page.textContent(sel)).trim(); }

async function run(page, base) {
  await page.goto(base + "/");
  // File browser: names with markup and a backslash show as written.
  await page.waitForSelector("#fblist .fbi");
  const names = await page.$$eval("#fblist .fbi span:first-of-type", ns => ns.map(n => n.textContent));
  check(names.includes("shop.db") && names.includes(BACKSLASH_FILE), "file list: " + names);
  eq(await page.$$eval("#fblist i, #fblist b", ns => ns.length), 0, "markup elements in the file list");

  // A file that is no database is refused with the reason, and the file
  // browser stays.
  await page.click('#fblist .fbi:has-text("notes.txt")');
  await page.click("#fbopen");
  for (let i = 0; i < 200 && !dialogs.length; i++) await page.waitForTimeout(50);
  eq(dialogs.splice(0).join("|"), "Error: not an orvl database file", "opening a text file");
  check(!(await page.$("#dbpath")) && (await page.$("#fblist")), "still in the file browser");

  // A file whose name holds a backslash opens under that name.
  await page.click(`#fblist .fbi:has-text("${BACKSLASH_FILE.replace(/\\/g, "\\\\")}")`);
  await page.click("#fbopen");
  await page.waitForSelector("#dbpath");
  check((await text(page, "#dbpath")).endsWith("/" + BACKSLASH_FILE), "opened the backslash file");
  await page.click("#chg");
  await page.waitForSelector("#fblist .fbi");
  await page.click('#fblist .fbi:has-text("shop.db")');
  await page.click("#fbopen");
  await page.waitForSelector("#dbpath");
  check((await text(page, "#dbpath")).endsWith("/shop.db"), "opened shop.db");

  // Overview: cards, the table list and the page map.
  await page.waitForSelector("#pm canvas");
  const cards = await page.$$eval(".card .v", ns => ns.map(n => n.textContent));
  eq(cards[1], "1", "Tables card");
  eq(cards[2], "16 KB", "Page Size card");
  eq(await text(page, "#view table tr.click td b"), TABLE, "table name in All Tables");
  const info = await text(page, "#pinfo");
  check(/^\d+ pages \u00D7 16 KB$/.test(info), "page map info: " + info);
  const legend = await text(page, "#leg");
  check(/^Data: \d+Free: \d+Heap: 1IdxData: \d+IdxMeta: 1Table: 1$/.test(legend), "legend: " + legend);
  // Every kind's colour, and the opacity its usage gives.
  const total = Number(info.split(" ")[0]);
  for (const i of [0, 1, 2, Math.floor(total / 2), total - 1]) {
    const sq = await square(page, "#pm canvas", i);
    const m = /^Page #(\d+)\nType: (\w+)\nUsage: ([\d.]+)%\nSize: 16 KB$/.exec(sq.title);
    check(m && Number(m[1]) === i + 1, "square tooltip: " + sq.title);
    if (!m) continue;
    const us = Number(m[3]), alpha = Math.round((us > 50 ? 1 : us > 20 ? 0.6 : 0.3) * 255);
    const want = KIND_RGB[m[2]] || [0x33, 0x33, 0x33];
    check(Math.abs(sq.rgba[3] - alpha) <= 1 && sq.rgba.slice(0, 3).every((c, k) => Math.abs(c - want[k]) <= 3),
          `square ${i + 1} (${m[2]}, ${us}%): ${sq.rgba}`);
  }

  // Header view.
  await page.click('#side .si[data-v="hdr"]');
  await page.waitForSelector("#hbox table");
  const header = await page.$$eval("#hbox tr", rs => Object.fromEntries(rs.slice(1).map(r => [r.cells[0].textContent, r.cells[1].textContent])));
  eq(header["Magic"], "ORVL", "header magic");
  eq(header["Page Size"], "16384 bytes (16 KB)", "header page size");

  // Free pages: the list, its map and its table.
  await page.click('#side .si[data-v="free"]');
  await page.waitForSelector("#fbody table");
  const freeCount = Number(header["Free Count"]);
  check(freeCount >= 3, "free count " + freeCount);
  const freeRows = await page.$$eval("#fbody table tr", rs => rs.slice(1).map(r => r.cells[1].textContent));
  eq(freeRows.length, freeCount, "free rows");
  eq(await text(page, "#finfo"), `${freeCount} free pages \u00D7 16 KB = ${(freeCount * 16).toFixed(1)} KB`, "free view info");
  eq(await page.$eval("#fbody table tr:last-child td:last-child", n => n.textContent), "0 (end)", "end of the free list");
  const freeSquare = await square(page, "#fmap canvas", Number(freeRows[0]) - 1);
  check(freeSquare.title.endsWith("\u267B Free Page"), "free square tooltip: " + freeSquare.title);
  eq(freeSquare.rgba.slice(0, 3).join(), "167,139,250", "free square colour");

  // Table view.
  await page.click("#side .si[data-t='0']");
  await page.waitForSelector("#view .icard");
  eq(await text(page, "#bc .cur"), TABLE, "table breadcrumb");
  const fields = await page.$$eval("#view table tr", rs => rs.slice(1).map(r => r.cells[1].textContent));
  eq(fields.join("|"), "_id|<i>Name</i>|Qty", "master fields");
  eq(await page.$$eval("#view .chip", ns => ns.map(n => n.textContent).join("|")), "_id|<i>Name</i>|Qty", "version chips");
  const cardsText = await page.$$eval("#view .icard[data-j]", ns => ns.map(n => n.textContent));
  eq(cardsText.length, 2, "index cards");
  check(cardsText[1].includes("qty<idx>") && cardsText[1].includes("Fields: Qty"), "secondary card: " + cardsText[1]);

  // Primary tree: root (internal), a leaf, a data page.
  await page.click("#view .icard[data-j='0']");
  await page.waitForSelector("#ipage table");
  check((await text(page, "#ipage .nbar")).includes("B+ Tree Internal Node"), "primary root is internal");
  await page.click("#ipage [data-child]");
  await page.waitForFunction(() => document.querySelector("#ipage [data-dp]"));
  eq(await page.$eval("#ipage th:nth-child(3)", n => n.textContent), "Data Page", "leaf column");
  const leafKey = await page.$eval("#ipage tr:nth-child(2) td:nth-child(2)", n => n.textContent);
  eq(leafKey, "1", "first leaf key");
  await page.click("#ipage [data-dp]");
  await page.waitForSelector("#dpage table");
  const row1 = await page.$$eval("#dpage tr", rs => rs.slice(1, 2).map(r => [r.cells[1].textContent, r.cells[3].textContent])[0]);
  eq(row1[0], "1", "first row id");
  eq(row1[1], "v1, _id=1, <i>Name</i>=<img src=x onerror=__xss=1>, Qty=10", "decoded row as text");
  eq(await page.$$eval("#view img, #dpage td i", ns => ns.length), 0, "markup elements in the data page");
  eq(await page.evaluate(() => window.__xss), undefined, "no script ran from a value");
  const crumbs = await page.$$eval("#bc > *", ns => ns.map(n => n.textContent));
  eq(crumbs.join(" > "), `Overview > ${TABLE} > pk > Data #${await page.$eval("#dpage .nbar .mono", n => n.textContent)}`,
     "data page breadcrumbs");

  // Heap view through the breadcrumb back to the table.
  await page.click(`#bc a:has-text("Goods")`);
  await page.waitForSelector("#heapcard");
  await page.click("#heapcard");
  await page.waitForSelector("#hbody table");
  eq(await text(page, "#hinfo"), "1 heap pages \u00D7 16 KB", "heap info");
  const heapId = await page.$eval("#hbody table tr:nth-child(2) td", n => n.textContent);
  const heapSquare = await square(page, "#hmap canvas", Number(heapId) - 1);
  check(heapSquare.title.endsWith("\u2605 Heap Page"), "heap square tooltip: " + heapSquare.title);
  eq(heapSquare.rgba.slice(0, 3).join(), "78,205,196", "heap square colour");

  // Secondary tree to a leaf, then the key jump through the primary tree.
  await page.click(`#bc a:has-text("Goods")`);
  await page.waitForSelector("#view .icard[data-j='1']");
  await page.click("#view .icard[data-j='1']");
  await page.waitForSelector("#ipage table");
  for (let i = 0; i < 4 && !(await page.$("#ipage [data-pk]")); i++) {
    await page.click("#ipage [data-child]");
    await page.waitForFunction(() => !document.querySelector("#ipage") || document.querySelector("#ipage table"));
    await page.waitForTimeout(100);
  }
  check((await text(page, "#ipage .nbar")).includes("Secondary B+ Tree Leaf"), "secondary leaf note");
  const pk = await page.$eval("#ipage [data-pk]", n => n.textContent);
  await page.click("#ipage [data-pk]");
  await page.waitForSelector("#dpage table");
  const pks = await page.$$eval("#dpage tr", rs => rs.slice(1).map(r => r.cells[1].textContent));
  check(pks.includes(pk), `key jump to the page of ${pk}`);
  const jumpCrumbs = await page.$$eval("#bc > *", ns => ns.map(n => n.textContent));
  check(jumpCrumbs.at(-2) === `PK #${pk} \u2192 DataPage` && jumpCrumbs.at(-1).startsWith("Data #"), "key jump breadcrumbs: " + jumpCrumbs);

  // A damaged tree node says what is wrong with it.
  await page.click("#chg");
  await page.waitForSelector("#fblist .fbi");
  await page.click('#fblist .fbi:has-text("broken.db")');
  await page.click("#fbopen");
  await page.waitForSelector("#side .si[data-t='0']");
  await page.click("#side .si[data-t='0']");
  await page.waitForSelector("#view .icard[data-j='0']");
  await page.click("#view .icard[data-j='0']");
  await page.waitForSelector("#ipage [data-child]");
  await page.click("#ipage [data-child]");
  await page.waitForFunction(() => /^Error/.test(document.querySelector("#ipage").textContent));
  const wiped = await text(page, "#ipage");
  check(/^Error: page \d+ is not an index page: its type byte 0 marks no page in use \(a free or never-written page\)$/.test(wiped),
        "wiped tree node: " + wiped);

  // A million-page file: the map arrives in pieces and draws only what is in sight.
  await page.click("#chg");
  await page.waitForSelector("#fblist .fbi");
  await page.click('#fblist .fbi:has-text("huge.db")');
  const start = Date.now();
  await page.click("#fbopen");
  await page.waitForSelector("#pm canvas", { timeout: 150000 });
  const took = Date.now() - start;
  eq(await text(page, "#pinfo"), "1000000 pages \u00D7 16 KB", "huge page map info");
  const last = await page.evaluate(() => {
    const c = document.getElementById("content"); c.scrollTop = c.scrollHeight;
    c.dispatchEvent(new Event("scroll"));
    const cv = document.querySelector("#pm canvas");
    return { h: cv.height, w: cv.width, wrap: cv.parentElement.clientHeight };
  });
  check(last.h < 4000 && last.wrap > 100000, `canvas covers the rows in sight only: ${JSON.stringify(last)}`);
  const t0 = Date.now();
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => r())));
  check(Date.now() - t0 < 2000, "page stays responsive after the huge map");
  console.log(`huge map drawn in ${took} ms`);
}

const bin = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "orvl-viewer-"));
const { child, port } = await startServer(bin, dir);
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const errors = [];
const dialogs = [];  // the messages of alerts, in order; each is checked where it comes
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(20000);
  page.on("console", m => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", e => errors.push(String(e)));
  page.on("dialog", d => { dialogs.push(d.message()); d.dismiss(); });
  await run(page, `http://127.0.0.1:${port}`);
} catch (e) {
  failed++;
  console.log("FAIL: " + (e.stack || e));
} finally {
  await browser.close();
  child.stdin.end();
  await new Promise(r => child.on("exit", r));
  rmSync(dir, { recursive: true, force: true });
}
eq(errors.join("\n"), "", "console errors");
eq(dialogs.join("\n"), "", "alerts no step expected");
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
