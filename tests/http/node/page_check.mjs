// SPDX-License-Identifier: MIT
// Drives the page in web/ in Debian's headless Chromium against two running
// servers, each serving the metadata of an end-to-end case: on both the
// versions of the case VERSIONS_CASE's answer must show; with good metadata
// every value of GOOD_CASE's answer too, in place; with metadata that is not
// JSON the error of BROKEN_CASE's answer, with its code and message.  Saves a
// screenshot of each.
//
// usage: node page_check.mjs GOOD_URL BROKEN_URL VERSIONS_CASE GOOD_CASE BROKEN_CASE
//                            SCREENSHOT_DIR
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [good_url, broken_url, versions_case, good_case, broken_case, screenshot_dir] =
    process.argv.slice(2);
const WAIT_MS = 15000;

let failures = 0;
function check(ok, text) {
	if (!ok) {
		console.log(`FAIL ${text}`);
		failures++;
	}
}

// The answer of an end-to-end case: its expected output without the head.
function case_answer(dir) {
	return JSON.parse(readFileSync(join(dir, 'expected'), 'utf8').split('\n').slice(2).join('\n'));
}

// What the page must show at each place: the text of every scalar and of
// every empty object or array, keyed by its path.
function expected_leaves(value, path = [], leaves = {}) {
	const empty = value !== null && typeof value === 'object' && Object.keys(value).length === 0;
	if (value === null || typeof value !== 'object' || empty) {
		let text = String(value);
		if (empty)
			text = Array.isArray(value) ? 'empty list' : 'no entries';
		leaves[JSON.stringify(path)] = text;
		return leaves;
	}
	for (const [key, item] of Object.entries(value))
		expected_leaves(item, [...path, Array.isArray(value) ? Number(key) : key], leaves);
	return leaves;
}

async function open_page(browser, url) {
	const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
	const problems = [];
	page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
	page.on('console', (message) => {
		if (message.type() === 'error')
			problems.push(`console: ${message.text()}`);
	});
	await page.goto(url);
	return { page, problems };
}

// The versions the page shows, which must be those of the versions case.
async function shown_versions(page) {
	const versions = await page.$$eval('#versions li', (items) => items.map((item) => item.textContent));
	const wanted = case_answer(versions_case).data.apiVersions;
	check(JSON.stringify(versions) === JSON.stringify(wanted),
	    `versions shown: ${JSON.stringify(versions)}, wanted ${JSON.stringify(wanted)}`);
	return versions;
}

async function check_good(browser) {
	const { page, problems } = await open_page(browser, good_url);
	await page.waitForSelector('#versions li', { timeout: WAIT_MS });
	await page.waitForSelector('#metadata table', { timeout: WAIT_MS });
	const versions = await shown_versions(page);
	// The metadata is asked for in the first version the program named.
	const sent = JSON.parse((await page.textContent('#metadata-raw')).split('\n')[1]);
	check(sent.apiVersion === versions[0], `metadata asked for in version ${sent.apiVersion}`);

	const data = case_answer(good_case).data;
	const names = await page.$$eval('#metadata > table > tbody > tr > th, #metadata > table > tr > th',
	    (cells) => cells.map((cell) => cell.textContent));
	check(JSON.stringify(names) === JSON.stringify(Object.keys(data)),
	    `top-level names in the table: ${JSON.stringify(names)}`);
	const shown = await page.$$eval('#metadata [data-path]',
	    (cells) => Object.fromEntries(cells.map((cell) => [cell.dataset.path, cell.textContent])));
	const wanted = expected_leaves(data);
	for (const [path, text] of Object.entries(wanted))
		check(shown[path] === text, `value at ${path}: shown ${JSON.stringify(shown[path])}, wanted ${JSON.stringify(text)}`);
	check(Object.keys(shown).length === Object.keys(wanted).length,
	    `${Object.keys(shown).length} values shown, ${Object.keys(wanted).length} in the metadata`);
	const nested = await page.$$eval('#metadata table table', (tables) => tables.length);
	check(nested > 0, 'nested values are not shown as tables');
	check(problems.length === 0, `the page reported: ${problems.join('; ')}`);
	await page.screenshot({ path: join(screenshot_dir, 'page.png'), fullPage: true });
	console.log(`good metadata: versions ${versions.join(', ')}, ${Object.keys(shown).length} values in place`);
}

async function check_broken(browser) {
	const { page, problems } = await open_page(browser, broken_url);
	await page.waitForSelector('#metadata .error', { timeout: WAIT_MS });
	await page.waitForSelector('#versions li', { timeout: WAIT_MS });
	await shown_versions(page);
	const code = await page.textContent('#metadata .error .code');
	const message = await page.textContent('#metadata .error .message');
	const { error } = case_answer(broken_case);
	check(code === String(error.code), `error code shown: ${code}, wanted ${error.code}`);
	check(message === error.message, `error message shown: ${message}, wanted ${error.message}`);
	check(await page.$('#metadata table') === null, 'a table is shown beside the error');
	check(problems.length === 0, `the page reported: ${problems.join('; ')}`);
	await page.screenshot({ path: join(screenshot_dir, 'page-broken.png'), fullPage: true });
	console.log(`broken metadata: error ${code} "${message}"`);
}

async function main() {
	mkdirSync(screenshot_dir, { recursive: true });
	const executablePath = process.env.CHROMIUM ||
	    execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
	const browser = await chromium.launch({ executablePath });
	try {
		await check_good(browser);
		await check_broken(browser);
	} finally {
		await browser.close();
	}
	console.log(`screenshots in ${screenshot_dir}`);
	if (failures > 0) {
		console.log(`${failures} check(s) failed`);
		process.exit(1);
	}
}

await main();
