// `wqhost serve --web` in a real browser: headless Chromium driven by
// puppeteer-core (the system's Chromium; nothing is downloaded). Two tabs
// open the page at once and get two nodes; the first sees the wisdom
// door's frame in its terminal (its text and a screenshot kept), presses
// Space at the pause and sees the session end and the close; the second
// tab is closed, a carrier loss. Prints the first-byte time (the socket
// opened to the door's first byte in the page).
//
// node browser_test.mjs --wqhost PATH --door PATH --out DIR
// Chromium: $WQ_CHROMIUM, else chromium (or chromium-browser,
// google-chrome) on PATH. Without it the test is skipped (exit 77), unless
// WQ_REQUIRE_BROWSER=1 (CI), when that is a failure.
import { spawn } from "node:child_process";
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const Skip = 77;
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, word, k, all) => (k % 2 === 0 ? [...pairs, [word.replace(/^--/, ""), all[k + 1]]] : pairs), []));

function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
  throw new Error(message);
}

function skipOrFail(message) {
  if (process.env.WQ_REQUIRE_BROWSER === "1") fail(message + " (WQ_REQUIRE_BROWSER=1)");
  console.log("SKIP: " + message);
  process.exit(Skip);
}

function findChromium() {
  const named = process.env.WQ_CHROMIUM;
  const candidates = named ? [named] : [];
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) candidates.push(path.join(dir || ".", name));
  }
  return candidates.find((file) => {
    try {
      accessSync(file, constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

async function until(what, check, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) fail("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function startServer(work) {
  const log = path.join(work, "serve.log");
  const server = spawn(args.wqhost, ["serve", "--web", "127.0.0.1:0", "--nodes", "1-2", "--guest", "Zo\u00eb\\x01",
                                     "--system", work, "--log", log, "--", args.door],
                       { stdio: ["ignore", "inherit", "inherit"], env: { ...process.env, WQ_TIME: "12:00:00" } });
  const lines = () => {
    try {
      return readFileSync(log, "utf8").split("\n");
    } catch {
      return [];
    }
  };
  return { server, lines, log };
}

// The terminal's 25 rows as text, and the colours its cells are drawn in.
function terminalState(page) {
  return page.evaluate(() => {
    const buffer = window.wq.term.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; ++y) rows.push(buffer.getLine(y)?.translateToString(true) ?? "");
    const colours = new Set();
    for (const span of document.querySelectorAll(".xterm-rows span")) colours.add(getComputedStyle(span).color);
    return { text: rows.join("\n"), colours: [...colours], closed: window.wq.closed,
             firstByteMs: window.wq.firstByteAt - window.wq.connectAt };
  });
}

async function main() {
  const chromium = findChromium();
  if (!chromium) skipOrFail("no chromium on PATH and no WQ_CHROMIUM: the browser test needs Debian's chromium");
  let puppeteer;
  try {
    puppeteer = (await import("puppeteer-core")).default;
  } catch {
    skipOrFail("puppeteer-core is not installed (npm ci in web/)");
  }
  const out = args.out;
  mkdirSync(out, { recursive: true });
  const work = mkdtempSync(path.join(tmpdir(), "wq-web-"));
  const { server, lines, log } = startServer(work);
  const serverEnded = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  const profile = mkdtempSync(path.join(tmpdir(), "wq-chromium-"));
  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) flags.push("--no-sandbox");  // Chromium will not start as root without it
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags,
                                           defaultViewport: { width: 800, height: 500 } });
  try {
    const listening = await until("the server to listen", () => lines().find((l) => l.includes("protocol=web")));
    const url = "http://" + listening.slice(listening.lastIndexOf("address=") + 8) + "/";
    const tabs = [await browser.newPage(), await browser.newPage()];
    await Promise.all(tabs.map((tab) => tab.goto(url)));
    const states = await Promise.all(tabs.map((tab, k) => until(`tab ${k + 1}'s pause`, async () => {
      const state = await terminalState(tab);
      return state.text.includes("Space to Resume") ? state : null;
    })));
    // A tab in the background draws nothing: the first to the front.
    await tabs[0].bringToFront();
    const first = await until("the first tab's cells drawn", async () => {
      const state = await terminalState(tabs[0]);
      return state.colours.length > 1 ? state : null;
    });
    // ë is 89h in the door's code page 437, and UTF-8 on the way.
    for (const part of ["Thistlewhimsey", "Remember Zo\u00eb"]) {
      if (!first.text.includes(part)) fail(`the terminal lacks "${part}":\n${first.text}`);
    }
    // The door's blue frame and its white and green text in the PC's colours.
    for (const colour of ["rgb(0, 0, 170)", "rgb(0, 170, 0)"]) {
      if (!first.colours.includes(colour)) fail(`no cell drawn in ${colour}: ${first.colours.join(", ")}`);
    }
    const screenshot = path.join(out, "web_terminal.png");
    await tabs[0].screenshot({ path: screenshot });
    writeFileSync(path.join(out, "web_terminal.txt"), first.text + "\n");
    const nodes = lines().filter((l) => l.includes(" start ") && l.includes("protocol=web")).map((l) => / node=(\d+)/.exec(l)[1]);
    if (nodes.sort().join(",") !== "1,2") fail("two tabs, nodes " + nodes.join(","));

    await tabs[0].focus(".xterm-helper-textarea");
    await tabs[0].keyboard.press("Space");
    const closed = await until("the close after the session", async () => (await terminalState(tabs[0])).closed);
    if (closed.code !== 1000) fail("closed with " + closed.code);
    const ending = path.join(out, "web_terminal_end.png");
    await tabs[0].screenshot({ path: ending });
    writeFileSync(path.join(out, "web_terminal_end.txt"), (await terminalState(tabs[0])).text + "\n");
    await until("the session's end", () => lines().some((l) => l.includes(" end ") && l.includes("carrier_lost=0")));
    await tabs[1].close();
    await until("the closed tab's carrier loss", () => lines().some((l) => l.includes(" end ") && l.includes("carrier_lost=1")));

    console.log(`first-byte ms: tab 1 ${first.firstByteMs.toFixed(1)}, tab 2 ${states[1].firstByteMs.toFixed(1)}`);
    console.log("screenshots: " + screenshot + " (at the pause), " + path.join(out, "web_terminal_end.png") + " (after)");
    console.log("terminal text: " + path.join(out, "web_terminal.txt"));
    console.log(first.text);
  } finally {
    await browser.close();
    server.kill("SIGTERM");
    const ended = await serverEnded;
    if (ended.code !== 0 && process.exitCode !== 1) fail(`wqhost serve ended with ${ended.code ?? ended.signal}:\n` + readFileSync(log, "utf8"));
    rmSync(profile, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error("FAIL: " + (error?.stack ?? error));
  process.exitCode = 1;
});
