// SPDX-License-Identifier: MIT
// Asks vindle2.cgi both of its methods and shows the answers.  Every answer
// comes with HTTP status 200; whether it worked is in the document: an
// "error" member holds a code and a message.
'use strict';

const ENDPOINT = '/cgi-bin/vindle2.cgi';

// Each request is made from the answer to the one before (null when it had
// none): the metadata is asked for in the first version the program says it
// supports, so the page needs no change when the program's version does.
const QUESTIONS = [
	{ id: 'versions', request: () => ({ method: 'getSupportedVersions' }), show: show_versions },
	{
		id: 'metadata',
		request: (versions) => versions && versions.apiVersions && versions.apiVersions.length > 0
		    ? { apiVersion: versions.apiVersions[0], method: 'getAllMetadata' } : null,
		show: show_metadata,
	},
];

function element(tag, class_name, text) {
	const node = document.createElement(tag);
	if (class_name)
		node.className = class_name;
	if (text !== undefined)
		node.textContent = text;
	return node;
}

// One POST; the answer's text is kept as sent, with its document when it is JSON.
async function ask(request) {
	const body = JSON.stringify(request);
	const response = await fetch(ENDPOINT, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body,
	});
	const text = await response.text();
	let answer = null;
	try {
		answer = JSON.parse(text);
	} catch (_) {
		answer = null;
	}
	return { body, status: response.status, text, answer };
}

function show_error(error) {
	const box = element('div', 'error');
	box.setAttribute('role', 'alert');
	box.append(element('span', 'code', String(error.code)), element('span', 'message', error.message));
	return box;
}

function show_versions(data) {
	const list = element('ul', 'versions');
	for (const version of data.apiVersions)
		list.append(element('li', null, version));
	return list;
}

function show_metadata(data) {
	return show_value(data, []);
}

// A scalar, or an empty object or array, as text; data-path names where it sits.
function show_leaf(value, path) {
	let leaf;
	if (value === null)
		leaf = element('span', 'null', 'null');
	else if (Array.isArray(value))
		leaf = element('span', 'empty', 'empty list');
	else if (typeof value === 'object')
		leaf = element('span', 'empty', 'no entries');
	else
		leaf = element('span', typeof value, String(value));
	leaf.dataset.path = JSON.stringify(path);
	return leaf;
}

function is_record(value) {
	return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// An object is a table of name and value; an array of objects is a table with
// one row per element; any other array is a numbered list.
function show_value(value, path) {
	if (value === null || typeof value !== 'object' || Object.keys(value).length === 0)
		return show_leaf(value, path);
	if (!Array.isArray(value))
		return show_object(value, path);
	if (value.every(is_record))
		return show_rows(value, path);
	const list = element('ol', 'list');
	value.forEach((item, index) => {
		const entry = element('li');
		entry.append(show_value(item, [...path, index]));
		list.append(entry);
	});
	return list;
}

function show_object(object, path) {
	const table = element('table', 'object');
	for (const [name, value] of Object.entries(object)) {
		const row = element('tr');
		const cell = element('td');
		cell.append(show_value(value, [...path, name]));
		row.append(element('th', null, name), cell);
		table.append(row);
	}
	return table;
}

function show_rows(records, path) {
	const names = [...new Set(records.flatMap((record) => Object.keys(record)))];
	const table = element('table', 'rows');
	const head = element('tr');
	head.append(element('th', null, '#'), ...names.map((name) => element('th', null, name)));
	table.append(head);
	records.forEach((record, index) => {
		const row = element('tr');
		row.append(element('th', null, String(index + 1)));
		for (const name of names) {
			const cell = element('td');
			if (name in record)
				cell.append(show_value(record[name], [...path, index, name]));
			row.append(cell);
		}
		table.append(row);
	});
	return table;
}

function show_answer(question, reply) {
	const place = document.getElementById(question.id);
	document.getElementById(`${question.id}-raw`).textContent =
	    `POST ${ENDPOINT}\n${reply.body}\n\nHTTP ${reply.status}\n${reply.text}`;
	place.replaceChildren();
	const answer = reply.answer;
	if (answer && answer.error)
		place.append(show_error(answer.error));
	else if (answer && answer.data)
		place.append(question.show(answer.data));
	else
		place.append(element('p', 'failure',
		    `HTTP ${reply.status}: the answer is not a document of this API.`));
}

async function ask_all() {
	let previous = null;
	for (const question of QUESTIONS) {
		const place = document.getElementById(question.id);
		const request = question.request(previous);
		previous = null;
		if (!request) {
			place.replaceChildren(element('p', 'failure', 'Not asked: the program named no API version.'));
			continue;
		}
		place.replaceChildren(element('span', 'pending', 'Asking…'));
		try {
			const reply = await ask(request);
			show_answer(question, reply);
			if (reply.answer && !reply.answer.error)
				previous = reply.answer.data;
		} catch (failure) {
			place.replaceChildren(element('p', 'failure', `No answer: ${failure.message}`));
		}
	}
}

document.getElementById('ask').addEventListener('click', ask_all);
ask_all();
