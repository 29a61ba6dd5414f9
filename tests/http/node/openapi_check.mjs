// SPDX-License-Identifier: MIT
// Checks docs/openapi.yaml with an OpenAPI 3.1 validator, then checks real
// answers of the program against its JSON Schemas: each must fit exactly one
// of the three response shapes, and documents that break a rule must not.
//
// usage: node openapi_check.mjs OPENAPI_FILE E2E_CASES_DIR
//   E2E_CASES_DIR: folders <case>/expected, the program's output; the two
//   head lines are stripped
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Validator } from '@seriousme/openapi-schema-validator';
import Ajv2020 from 'ajv/dist/2020.js';
import YAML from 'yaml';

const RESPONSE_SHAPES = ['SupportedVersionsResponse', 'AllMetadataResponse', 'ErrorResponse'];

// Documents that each break one rule of the response shapes, around the
// version the program serves and one it does not.
function wrong_responses(version) {
	const other = `${version}.9`;
	return {
		'unknown error code': { apiVersion: version, error: { code: 9999, message: 'x' } },
		'error without apiVersion': { error: { code: 1100, message: 'x' } },
		'error with a method': { apiVersion: version, method: 'getAllMetadata', error: { code: 1100, message: 'x' } },
		'code as text': { apiVersion: version, error: { code: '1100', message: 'x' } },
		'versions with apiVersion': { apiVersion: version, method: 'getSupportedVersions', data: { apiVersions: [version] } },
		'a second version': { method: 'getSupportedVersions', data: { apiVersions: [version, other] } },
		'metadata data as array': { apiVersion: version, method: 'getAllMetadata', data: [] },
		'null context': { apiVersion: version, method: 'getAllMetadata', data: {}, context: null },
		'other API version': { apiVersion: other, method: 'getAllMetadata', data: {} },
	};
}
function right_requests(version) {
	return [
		{ method: 'getSupportedVersions' },
		{ apiVersion: version, method: 'getAllMetadata', context: 'c', other: [1] },
	];
}
const WRONG_REQUESTS = [{ context: 'no method' }, { method: 1 }, { method: 'x', context: null }, []];

let failures = 0;
function fail(text) {
	console.log(`FAIL ${text}`);
	failures++;
}

// The OpenAPI document's own references, rewritten for a schema whose $defs
// are the component schemas.
function with_defs(schema, schemas) {
	const text = JSON.stringify(schema).replaceAll('"#/components/schemas/', '"#/$defs/');
	return { $defs: JSON.parse(JSON.stringify(schemas).replaceAll('"#/components/schemas/', '"#/$defs/')), ...JSON.parse(text) };
}

// The version the program serves, as the case versions has its answer.
function served_version(cases_dir) {
	const output = readFileSync(join(cases_dir, 'versions', 'expected'), 'utf8');
	return JSON.parse(output.split('\n').slice(2).join('\n')).data.apiVersions[0];
}

function answer_documents(cases_dir) {
	const documents = [];
	if (!existsSync(cases_dir))
		return documents;
	for (const name of readdirSync(cases_dir).sort()) {
		const file = join(cases_dir, name, 'expected');
		if (!existsSync(file))
			continue;
		const output = readFileSync(file, 'utf8');
		// A case whose standard output is closed or unread expects no
		// output at all: there is no answer to check.
		if (output === '')
			continue;
		const lines = output.split('\n');
		documents.push({ source: file, text: lines.slice(2).join('\n') });
	}
	return documents;
}

async function check_openapi(document) {
	const validator = new Validator();
	const result = await validator.validate(document);
	if (!result.valid) {
		fail(`the OpenAPI document is not valid OpenAPI ${validator.version}:`);
		console.log(JSON.stringify(result.errors, null, 2));
	} else if (validator.version !== '3.1') {
		fail(`the OpenAPI document is OpenAPI ${validator.version}, not 3.1`);
	} else {
		console.log('the OpenAPI document is valid OpenAPI 3.1');
	}
}

function check_examples(operation, validate_request, validate_response) {
	const request = operation.requestBody?.content['application/json'];
	for (const [name, example] of Object.entries(request?.examples ?? {}))
		if (!validate_request(example.value))
			fail(`request example ${name} does not fit the request schema`);
	for (const response of Object.values(operation.responses))
		for (const [name, example] of Object.entries(response.content['application/json'].examples ?? {}))
			if (!validate_response(example.value))
				fail(`response example ${name} does not fit the response schema`);
}

async function main() {
	const [openapi_file, cases_dir] = process.argv.slice(2);
	const openapi = YAML.parse(readFileSync(openapi_file, 'utf8'));
	await check_openapi(structuredClone(openapi));

	const schemas = openapi.components.schemas;
	const ajv = new Ajv2020({ allErrors: true, strict: true });
	const operation = openapi.paths['/cgi-bin/vindle2.cgi'].post;
	const validate_request = ajv.compile(with_defs(operation.requestBody.content['application/json'].schema, schemas));
	const validate_response = ajv.compile(with_defs(operation.responses['200'].content['application/json'].schema, schemas));
	const shape_validators = RESPONSE_SHAPES.map((shape) => [shape, ajv.compile(with_defs({ $ref: `#/components/schemas/${shape}` }, schemas))]);
	check_examples(operation, validate_request, validate_response);

	const documents = answer_documents(cases_dir);
	const counts = Object.fromEntries(RESPONSE_SHAPES.map((shape) => [shape, 0]));
	for (const { source, text } of documents) {
		let document;
		try {
			document = JSON.parse(text);
		} catch (error) {
			fail(`${source}: not JSON: ${error.message}`);
			continue;
		}
		if (!validate_response(document)) {
			fail(`${source}: fits no response shape: ${ajv.errorsText(validate_response.errors)}`);
			continue;
		}
		for (const [shape, validate] of shape_validators)
			if (validate(document))
				counts[shape]++;
	}
	const version = served_version(cases_dir);
	const wrong_answers = wrong_responses(version);
	for (const [name, document] of Object.entries(wrong_answers))
		if (validate_response(document))
			fail(`a wrong answer fits the schema: ${name}`);
	for (const request of right_requests(version))
		if (!validate_request(request))
			fail(`a right request does not fit the schema: ${JSON.stringify(request)}`);
	for (const request of WRONG_REQUESTS)
		if (validate_request(request))
			fail(`a wrong request fits the schema: ${JSON.stringify(request)}`);

	console.log(`${documents.length} answers of the end-to-end cases in ${cases_dir} checked: ` +
	    RESPONSE_SHAPES.map((shape) => `${counts[shape]} ${shape}`).join(', '));
	console.log(`${Object.keys(wrong_answers).length} wrong answers and ${WRONG_REQUESTS.length} wrong requests refused`);
	if (documents.length === 0)
		fail(`no answers to check in ${cases_dir}`);
	if (failures > 0) {
		console.log(`${failures} check(s) failed`);
		process.exit(1);
	}
}

await main();
