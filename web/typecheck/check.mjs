// The types catch a wrong key: compiles (with the project's settings) the page together with
// fragments that read or fake an answer key the back end does not write, and expects exactly those
// errors, none in the right fragments and none in the page; then renames two answer keys in the
// generated API types and expects the page and the browser checks' fake to stop compiling where
// they use them.
// Exit 0 when every expectation holds; otherwise the unmet ones are printed.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const apiFile = path.join(web, 'app/binding/api.gen.ts');

const parsed = new Map();

// `files`: when given, only those files' diagnostics are taken (a checker reads the rest of the
// program only as far as those files use it), otherwise every file's.
function compile(project, { extra = [], rename, files } = {}) {
  const config = ts.getParsedCommandLineOfConfigFile(
    path.join(web, project),
    {},
    {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: (d) => {
        throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
      },
    },
  );
  const host = ts.createCompilerHost(config.options);
  // Every compile of one project parses the same files (the renamed API file apart): each is
  // parsed once and its tree shared by the later programs, as an editor's language service does.
  const getSourceFile = host.getSourceFile.bind(host);
  host.getSourceFile = (file, language, onError, create) => {
    const key = `${project}\0${rename && path.resolve(file) === apiFile ? 'renamed' : ''}\0${file}`;
    let tree = parsed.get(key);
    if (tree === undefined) {
      tree = getSourceFile(file, language, onError, create);
      if (tree !== undefined) parsed.set(key, tree);
    }
    return tree;
  };
  const readFile = host.readFile.bind(host);
  host.readFile = (file) => {
    let text = readFile(file);
    if (rename && text !== undefined && path.resolve(file) === apiFile) {
      for (const [from, to] of rename) text = text.replaceAll(`  ${from}: `, `  ${to}: `);
    }
    return text;
  };
  const program = ts.createProgram([...config.fileNames, ...extra], config.options, host);
  const diagnostics = files
    ? files.flatMap((f) => {
        const source = program.getSourceFile(path.join(web, f));
        if (source === undefined) throw new Error(`${f} is not in ${project}`);
        return [...program.getSyntacticDiagnostics(source), ...program.getSemanticDiagnostics(source)];
      })
    : ts.getPreEmitDiagnostics(program);
  return diagnostics.map((d) => {
    const file = d.file ? path.relative(web, d.file.fileName) : '';
    return { file, code: d.code, text: ts.flattenDiagnosticMessageText(d.messageText, ' ') };
  });
}

const failures = [];
const expect = (what, ok, diags) => {
  if (!ok) failures.push(`${what}\n${diags.map((d) => `  ${d.file}: TS${d.code} ${d.text.slice(0, 200)}`).join('\n')}`);
};
const only = (diags, file) => diags.filter((d) => d.file === file);

// 1. the fragments in one program with the committed page and tests: checking the whole page is
// most of a compile's cost, and a fragment's errors stay in its own file.
const frag = (name) => path.join(web, 'typecheck', name);
let d = compile('tsconfig.json', { extra: [frag('wrong-page.ts'), frag('wrong-fake.ts'), frag('right.ts')] });
expect(
  'the page fragment reading `positionMs` fails',
  only(d, 'typecheck/wrong-page.ts').some((x) => x.code === 2339 && x.text.includes("'positionMs'")),
  d,
);
expect(
  'the fake answering `fallback` fails',
  only(d, 'typecheck/wrong-fake.ts').some((x) => x.code === 2322),
  d,
);
expect('the right fragments compile', only(d, 'typecheck/right.ts').length === 0, d);
expect(
  'the committed page and tests compile',
  d.every((x) => x.file === 'typecheck/wrong-page.ts' || x.file === 'typecheck/wrong-fake.ts'),
  d,
);

// 2. the real page and fakes against renamed answer keys
const rename = [
  ['showTimeMs', 'showTimeMsRenamed'],
  ['fallbackPort', 'fallbackPortRenamed'],
];
d = compile('tsconfig.json', { rename, files: ['app/nav/Shell.tsx'] });
expect(
  'the Play button stops compiling',
  only(d, 'app/nav/Shell.tsx').some((x) => x.text.includes("'showTimeMs'")),
  d,
);
expect(
  'the port banner stops compiling',
  only(d, 'app/nav/Shell.tsx').some((x) => x.text.includes("'fallbackPort'")),
  d,
);
d = compile('tsconfig.e2e.json', { rename });
expect("the browser checks' fake stops compiling", only(d, 'e2e/fakeBridge.js').length >= 2, d);
d = compile('tsconfig.e2e.json');
expect("the committed browser checks' fake compiles", d.length === 0, d);

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('wrong keys fail to compile; the right ones compile');
