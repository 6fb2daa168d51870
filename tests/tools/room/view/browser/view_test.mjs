// End to end in a real browser: a room with the broker, the scripted word processor, the room
// view and the agent (keyword vocabulary, no model); Debian's chromium, driven by
// playwright-core and kept off the network, opens the page, checks that markup in the document
// shows as text, writes a paragraph that a second page sees, survives a page that goes away in
// the middle of its stream, and asks the agent to turn the bullets into a table, then waits for
// the table to appear and the instruction to go. Saves a screenshot.
//
// Environment: QUERN_BIN_DIR (quern-room and quern-agent), QUERN_ARTIFACTS (where the
// screenshot goes), QUERN_CHROMIUM (default /usr/bin/chromium). Exits 77 (skipped) only when
// chromium cannot start.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import http from "node:http";
import { chromium } from "playwright-core";

const ROOM = "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192";
const bin = process.env.QUERN_BIN_DIR;
const artifacts = process.env.QUERN_ARTIFACTS || tmpdir();
const executablePath = process.env.QUERN_CHROMIUM || "/usr/bin/chromium";
if (!bin) {
  console.error("set QUERN_BIN_DIR to the folder holding quern-room and quern-agent");
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), "quern-view-"));
const children = [];
let passed = 0;
const check = (what, ok, detail = "") => {
  if (!ok) throw new Error(`${what} ${detail}`);
  passed += 1;
  console.log(`ok ${passed} - ${what}`);
};

// Starts a program; resolves with it once a line of its standard output matches `ready`.
const start = (name, args, ready) =>
  new Promise((resolve, reject) => {
    const child = spawn(join(bin, name), args, { cwd: work, stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    child.lines = [];
    child.err = "";
    let buffered = "";
    const timer = setTimeout(() => reject(new Error(`${name} ${args[0]} did not start: ${child.err}`)), 15000);
    child.stdout.on("data", (data) => {
      buffered += data;
      let at;
      while ((at = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, at);
        buffered = buffered.slice(at + 1);
        child.lines.push(line);
        if (ready && ready.test(line)) {
          clearTimeout(timer);
          resolve(child);
        }
      }
    });
    child.stderr.on("data", (data) => (child.err += data));
    child.on("exit", (code) => {
      clearTimeout(timer);
      if (ready) reject(new Error(`${name} ${args[0]} exited with ${code}: ${child.err}`));
    });
    if (!ready) resolve(child);
  });

const stop = async () => {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await new Promise((r) => {
        const t = setTimeout(() => {
          child.kill("SIGKILL");
          r();
        }, 3000);
        child.once("exit", () => {
          clearTimeout(t);
          r();
        });
      });
    }
  }
};

// Opens the event stream without a browser and drops the connection once the first update came.
const dropStream = (url) =>
  new Promise((resolve, reject) => {
    const req = http.get(url + "events", (res) => {
      res.once("data", () => {
        req.destroy();
        resolve(res.statusCode);
      });
    });
    req.on("error", (e) => (req.destroyed ? resolve(0) : reject(e)));
  });

let browser;
let status = 0;
try {
  writeFileSync(
    join(work, "brief.md"),
    "# Team\n\nMarkup stays text: <script>window.quernPwned = 1</script> <img src=x onerror=\"window.quernPwned = 2\">\n\n" +
      "- Name: Ada\n- Role - Lead\n- Tea\n",
  );
  const socket = join(work, "room.sock");
  await start("quern-room", ["serve", "--socket", socket], /listening on/);
  await start(
    "quern-room",
    ["app", "word-processor", "--socket", socket, "--room", ROOM, "--markdown", "brief.md", "--no-stdin"],
    /"event":"joined"/,
  );
  const view = await start(
    "quern-room",
    ["view", "--socket", socket, "--room", ROOM, "--http", "127.0.0.1:0"],
    /"event":"listening"/,
  );
  const url = JSON.parse(view.lines.find((l) => l.includes('"listening"'))).url;
  const agent = await start("quern-room", [
    "launch", "--socket", socket, "--", join(bin, "quern-agent"), "--workspace", ROOM, "--once", "--no-model",
    "--await-document-ms", "20000", "--settle-ms", "0", "--pace-ms", "30",
  ]);

  try {
    browser = await chromium.launch({
      executablePath,
      headless: true,
      args: [
        "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-default-apps", "--disable-extensions",
        "--metrics-recording-only", "--no-default-browser-check", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      ],
    });
  } catch (e) {
    console.log(`SKIP: chromium cannot start (${executablePath}): ${String(e.message).split("\n")[0]}`);
    status = 77;
  }

  if (browser) {
    const first = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const errors = [];
    first.on("pageerror", (e) => errors.push(String(e)));
    await first.goto(url);
    await first.waitForSelector("#doc .li");
    check("the page shows the document's list", (await first.locator("#doc .li").count()) === 3);

    const markup = first.locator("#doc p", { hasText: "Markup stays text" });
    const shown = await markup.textContent();
    check("a paragraph holding markup shows it as text", shown.includes("<script>window.quernPwned = 1</script>"), shown);
    check("no element came from the document's text", (await first.locator("#doc script, #doc img").count()) === 0);
    check("nothing in the document ran", (await first.evaluate(() => window.quernPwned)) === undefined);

    const second = await browser.newPage();
    await second.goto(url);
    await second.waitForSelector("#doc .li");

    // A page that leaves in the middle of its stream, and a raw stream dropped after its first update.
    const leaving = await browser.newPage();
    await leaving.goto(url);
    await leaving.waitForSelector("#doc .li");
    await leaving.close();
    check("a stream dropped mid-way was served", (await dropStream(url)) === 200);

    await first.fill("#compose-text", "Hello from the first page");
    await first.click("#compose-send");
    await second.locator("#doc p", { hasText: "Hello from the first page" }).waitFor({ timeout: 10000 });
    check("a second page sees the first page's paragraph", true);

    // The instruction replaces that paragraph, right below the bullets it is about.
    await first.locator("#doc p", { hasText: "Hello from the first page" }).click();
    check("choosing a paragraph offers to replace it", (await first.textContent("#compose-send")) === "Replace");
    await first.fill("#compose-text", "Claude: turn the bullets into a table");
    await first.click("#compose-send");
    await first.waitForSelector("#doc table", { timeout: 20000 });
    await first.waitForFunction(
      () => ![...document.querySelectorAll("#doc [data-block]")].some((e) => e.textContent.startsWith("Claude: turn")),
      null,
      { timeout: 20000 },
    );
    const cells = await first.locator("#doc table td").allTextContents();
    check("the agent's table appears in the page", cells.includes("Ada") && cells.includes("Lead"), JSON.stringify(cells));
    check("the instruction left the page", true);
    await second.waitForSelector("#doc table", { timeout: 10000 });
    check("the second page follows after the others left", true);
    await first.locator("#panel-runs li.run").first().waitFor({ timeout: 10000 });
    check("the run appears in the history panel", true);
    check("the page raised no error", errors.length === 0, errors.join("; "));

    mkdirSync(artifacts, { recursive: true });
    const shot = join(artifacts, "room-view.png");
    await first.screenshot({ path: shot, fullPage: true });
    if (process.env.QUERN_VIEW_SCREENSHOT) copyFileSync(shot, process.env.QUERN_VIEW_SCREENSHOT);
    console.log(`screenshot: ${shot}`);
    await new Promise((r) => (agent.exitCode !== null ? r() : agent.once("exit", r)));
  }
} catch (e) {
  console.error(`not ok - ${e.message}`);
  for (const child of children) if (child.err) console.error(`--- ${child.spawnargs.slice(1, 3).join(" ")}\n${child.err.slice(-4000)}`);
  status = 1;
} finally {
  if (browser) await browser.close();
  await stop();
  rmSync(work, { recursive: true, force: true });
}
if (status === 0) console.log(`${passed} passed, 0 failed`);
process.exit(status);
