// The eight lessons of the learn area: texts in Czech and English, a live widget or a checklist,
// a short quiz, the badge each one earns and the handbook page it leads to. Quiz options show in
// the order they are written here.
import { LESSON_IDS, type LessonId } from './progress';

export interface Text {
  cs: string;
  en: string;
}

export type WidgetId = 'pov' | 'sync' | 'speed' | 'patterns' | 'brightness' | 'strobe';
export const WIDGET_IDS: readonly WidgetId[] = ['pov', 'sync', 'speed', 'patterns', 'brightness', 'strobe'];

export interface ChecklistItem {
  id: string;
  text: Text;
  hint?: Text;
}

interface StepBase {
  title: Text;
  body: Text;
}
export type Step =
  | (StepBase & { kind: 'text' })
  | (StepBase & { kind: 'widget'; widget: WidgetId })
  | (StepBase & { kind: 'checklist'; items: ChecklistItem[] });

export interface Question {
  q: Text;
  options: Text[];
  /** Index of the right option. */
  answer: number;
  why: Text;
}

export interface Lesson {
  id: LessonId;
  title: Text;
  summary: Text;
  minutes: number;
  color: string;
  /** The badge's name. */
  badge: Text;
  /** The handbook page the lesson leads to. */
  academy: string;
  steps: Step[];
  quiz: Question[];
}

const x = (en: string, cs: string): Text => ({ cs, en });
const item = (id: string, text: Text, hint?: Text): ChecklistItem => (hint ? { id, text, hint } : { id, text });

export const LESSONS: readonly Lesson[] = [
  {
    id: 'pov',
    title: x('What is POV', 'Co je POV'),
    summary: x(
      'How a moving strip draws a picture into the air.',
      'Jak pohybující se pásek kreslí obrázek do vzduchu.',
    ),
    minutes: 3,
    color: '#ff4fd8',
    badge: x('Light painter', 'Malíř světlem'),
    academy: 'speed-pov',
    steps: [
      {
        kind: 'text',
        title: x('Your eye keeps light', 'Oko si světlo pamatuje'),
        body: x(
          'POV stands for persistence of vision: the eye keeps an image for a moment after the light has gone. A strip that changes its colours column by column while it moves draws a picture into the air, one column per moment of the sweep.',
          'POV znamená persistence of vision, setrvačnost vidění: oko si obraz chvíli pamatuje i poté, co světlo zhasne. Pásek, který za pohybu mění barvy sloupec po sloupci, kreslí obrázek do vzduchu – v každém okamžiku máchnutí jeden sloupec.',
        ),
      },
      {
        kind: 'widget',
        widget: 'pov',
        title: x('Sweep it faster', 'Máchněte rychleji'),
        body: x(
          'One column of LEDs sweeps back and forth across a picture. Raise the sweep speed until your eye holds a whole sweep and the picture appears.',
          'Jeden sloupec LED přejíždí sem a tam přes obrázek. Zvyšujte rychlost máchnutí, dokud oko neudrží celé máchnutí a neobjeví se obrázek.',
        ),
      },
      {
        kind: 'text',
        title: x('Columns per second', 'Sloupce za sekundu'),
        body: x(
          'The faster the strip moves, the more columns per second it must draw for the picture to stay the same width. Every column is one frame sent to the whole strip, so the LED bus sets the ceiling. In angle mode the prop measures its spin, and the picture stands still in the air.',
          'Čím rychleji se pásek pohybuje, tím víc sloupců za sekundu musí vykreslit, aby obrázek zůstal stejně široký. Každý sloupec je jeden snímek poslaný celému pásku, takže strop určuje sběrnice LED. V režimu úhlu rekvizita měří své otáčení a obrázek stojí ve vzduchu.',
        ),
      },
    ],
    quiz: [
      {
        q: x(
          'Why do you see a whole picture from a single column of LEDs?',
          'Proč z jediného sloupce LED vidíte celý obrázek?',
        ),
        options: [
          x('The LEDs keep glowing after they switch off', 'LED po vypnutí ještě chvíli svítí'),
          x('The eye keeps each column for a moment', 'Oko si každý sloupec chvíli pamatuje'),
          x('The prop sends the picture to your phone', 'Rekvizita posílá obrázek do telefonu'),
        ],
        answer: 1,
        why: x(
          'Persistence of vision: the eye holds each column long enough for the next ones to join it.',
          'Setrvačnost vidění: oko drží každý sloupec dost dlouho na to, aby se k němu přidaly další.',
        ),
      },
      {
        q: x(
          'The prop spins faster. What keeps the picture the same width?',
          'Rekvizita se točí rychleji. Co udrží obrázek stejně široký?',
        ),
        options: [
          x('More columns per second', 'Víc sloupců za sekundu'),
          x('Fewer columns per second', 'Méně sloupců za sekundu'),
          x('A higher brightness', 'Vyšší jas'),
        ],
        answer: 0,
        why: x(
          'A faster sweep covers its arc sooner, so the strip has to draw its columns faster.',
          'Rychlejší máchnutí urazí svůj oblouk dřív, takže pásek musí kreslit sloupce rychleji.',
        ),
      },
    ],
  },
  {
    id: 'sync',
    title: x('How sync works', 'Jak funguje synchronizace'),
    summary: x('How a troupe of props agrees on the show time.', 'Jak se skupina rekvizit shodne na čase show.'),
    minutes: 4,
    color: '#20e0ff',
    badge: x('Time keeper', 'Strážce času'),
    academy: 'sync',
    steps: [
      {
        kind: 'text',
        title: x('Every prop carries its show', 'Každá rekvizita nese svou show'),
        body: x(
          'Each prop holds its whole show and renders it itself. What keeps the troupe together is time: the controller sends a beacon ten times a second, and each prop asks the controller for the time, notes when the question left and when the answer came back, and takes the middle.',
          'Každá rekvizita má v sobě celou show a vykresluje ji sama. Soubor drží pohromadě čas: řídicí aplikace posílá desetkrát za sekundu beacon a každá rekvizita se jí ptá na čas, zaznamená, kdy otázka odešla a kdy přišla odpověď, a vezme střed.',
        ),
      },
      {
        kind: 'widget',
        widget: 'sync',
        title: x('Six props on a busy network', 'Šest rekvizit v rušné síti'),
        body: x(
          'Six simulated props follow one clock, three times faster than real time. Add jitter and packet loss, reboot a prop, then kill the router and watch the props carry on.',
          'Šest simulovaných rekvizit se řídí jedněmi hodinami, třikrát rychleji než ve skutečnosti. Přidejte kolísání zpoždění a ztrátu paketů, restartujte rekvizitu, pak vypněte router a sledujte, jak rekvizity hrají dál.',
        ),
      },
      {
        kind: 'text',
        title: x('Freewheel', 'Freewheel'),
        body: x(
          'When the beacons stop, the props do not: they freewheel on their own synchronised clocks for up to 10 minutes and fall in again without a visible jump. Only one controller may run a show on a network.',
          'Když beacony přestanou chodit, rekvizity hrají dál: jedou podle vlastních synchronizovaných hodin až 10 minut a pak se bez viditelného skoku zase zařadí. Show v jedné síti smí řídit jen jedna řídicí aplikace.',
        ),
      },
    ],
    quiz: [
      {
        q: x(
          'The router reboots in the middle of a song. What do the props do?',
          'Uprostřed písně se restartuje router. Co udělají rekvizity?',
        ),
        options: [
          x('Stop and wait for the router', 'Zastaví a čekají na router'),
          x('Jump back to the start of the song', 'Skočí zpět na začátek písně'),
          x('Keep playing on their own clocks', 'Hrají dál podle svých hodin'),
        ],
        answer: 2,
        why: x(
          'They freewheel for up to 10 minutes and fall in again when the beacons return.',
          'Jedou ve freewheelu až 10 minut a po návratu beaconů se zase zařadí.',
        ),
      },
      {
        q: x('Why does a prop not trust the time in a beacon blindly?', 'Proč rekvizita nevěří času z beaconu slepě?'),
        options: [
          x('Wi-Fi delays packets by different amounts', 'Wi-Fi zdržuje pakety různě dlouho'),
          x('Beacons carry no time', 'Beacony žádný čas nenesou'),
          x('The controller changes its clock every song', 'Řídicí aplikace mění hodiny s každou písní'),
        ],
        answer: 0,
        why: x(
          'By timing the round trip of its own question, the prop can take the network delay out.',
          'Když rekvizita změří cestu své otázky tam a zpět, může zpoždění sítě odečíst.',
        ),
      },
    ],
  },
  {
    id: 'first-poi',
    title: x('Build your first poi', 'Postavte si první poi'),
    summary: x('From a strip and a board to a prop that lights.', 'Od pásku a desky k rekvizitě, která svítí.'),
    minutes: 6,
    color: '#ff8f2e',
    badge: x('Maker', 'Kutil'),
    academy: 'build',
    steps: [
      {
        kind: 'text',
        title: x('Parts and order', 'Díly a postup'),
        body: x(
          'A poi is a board, a strip of clocked LEDs (APA102 or SK9822 draw sharp pictures while spinning), a protected cell, silicone-insulated wire, a tube with a frosted diffuser, heat-shrink and glue. Work in order, and test before you close the tube.',
          'Poi tvoří deska, pásek LED s hodinovým signálem (APA102 nebo SK9822 kreslí při točení ostré obrázky), článek s ochranou, vodiče se silikonovou izolací, trubka s matným difuzorem, smršťovačka a lepidlo. Postupujte popořadě a před uzavřením trubky vše otestujte.',
        ),
      },
      {
        kind: 'checklist',
        title: x('Build checklist', 'Postup stavby'),
        body: x(
          'Tick each step as you go; the ticks stay on this device.',
          'Odškrtávejte kroky, jak postupujete; zaškrtnutí zůstanou v tomto zařízení.',
        ),
        items: [
          item(
            'cut',
            x('Cut the strip to length at a cut mark', 'Zkraťte pásek na délku v místě pro střih'),
            x('Count the LEDs: the profile needs the exact number.', 'Spočítejte LED: profil potřebuje přesný počet.'),
          ),
          item(
            'tin',
            x('Tin the pads on the board and the strip', 'Pocínujte plošky na desce i na pásku'),
            x('Short, bright joints and no bare copper.', 'Krátké, lesklé spoje a žádná holá měď.'),
          ),
          item(
            'wire',
            x("Solder the strip's input end to the board", 'Připájejte vstupní konec pásku k desce'),
            x('Follow the arrows: pixel 0 sits next to the board.', 'Řiďte se šipkami: pixel 0 je u desky.'),
          ),
          item(
            'psu',
            x('Run power wires thick enough for full white', 'Veďte napájecí vodiče dost silné pro plnou bílou'),
            x(
              'With thin wires the far end turns yellow at full brightness.',
              'S tenkými vodiči vzdálený konec při plném jasu žloutne.',
            ),
          ),
          item(
            'flash',
            x('Flash the firmware over USB', 'Nahrajte firmware přes USB'),
            x(
              'Use a data cable; if the board does not appear, hold its button while plugging it in.',
              'Použijte datový kabel; když se deska neobjeví, držte při zapojování její tlačítko.',
            ),
          ),
          item(
            'test',
            x('Run the colour test from the prop list', 'Spusťte barevný test ze seznamu rekvizit'),
            x(
              'Red, green and blue in that order, and the pixel walk reaches every LED.',
              'Červená, zelená a modrá v tomto pořadí a procházka pixely dojde ke každé LED.',
            ),
          ),
          item(
            'battery',
            x('Fit a protected cell and insulate every joint', 'Vložte článek s ochranou a zaizolujte každý spoj'),
            x(
              'A short across a cell can melt wires in seconds.',
              'Zkrat na článku dokáže roztavit vodiče během několika sekund.',
            ),
          ),
          item(
            'tube',
            x(
              'Fix the wires, slide in the diffuser, close the tube',
              'Přichyťte vodiče, zasuňte difuzor, uzavřete trubku',
            ),
            x(
              'Strain relief next to each joint; leave a way in for charging and the button.',
              'Odlehčení tahu u každého spoje; nechte přístup k nabíjení a k tlačítku.',
            ),
          ),
        ],
      },
    ],
    quiz: [
      {
        q: x(
          'You switch on a new poi and nothing lights. What is the most likely mistake?',
          'Zapnete nové poi a nic nesvítí. Jaká je nejpravděpodobnější chyba?',
        ),
        options: [
          x('The diffuser is too thick', 'Difuzor je příliš silný'),
          x('The strip is soldered at its output end', 'Pásek je připájený za výstupní konec'),
          x('The cell has too much capacity', 'Článek má příliš velkou kapacitu'),
        ],
        answer: 1,
        why: x(
          'Data flows one way along a strip; fed from the wrong end, it stays dark.',
          'Data tečou páskem jedním směrem; pásek napojený ze špatného konce zůstane tmavý.',
        ),
      },
    ],
  },
  {
    id: 'speeds',
    title: x('Speeds in LEDs/s', 'Rychlosti v LED/s'),
    summary: x(
      'What a speed in LEDs per second means on a real strip.',
      'Co znamená rychlost v LED za sekundu na skutečném pásku.',
    ),
    minutes: 3,
    color: '#37d67a',
    badge: x('Speedster', 'Rychlík'),
    academy: 'speed-pov',
    steps: [
      {
        kind: 'text',
        title: x('A speed carries its unit', 'Rychlost má svou jednotku'),
        body: x(
          'A speed on a clip carries its unit: per second stays steady, per beat follows the tempo of the song, per revolution follows the spin of the prop. LEDs per second depend on how densely the LEDs sit; metres per second look the same on any strip. At 60 LEDs per metre, 60 LEDs/s is 1 m/s.',
          'Rychlost u klipu nese svou jednotku: za sekundu je stálá, za dobu sleduje tempo písně, za otáčku sleduje točení rekvizity. LED za sekundu závisí na tom, jak hustě LED sedí; metry za sekundu vypadají stejně na každém pásku. Při 60 LED na metr je 60 LED/s právě 1 m/s.',
        ),
      },
      {
        kind: 'widget',
        widget: 'speed',
        title: x('One pass per beat', 'Jeden průchod za dobu'),
        body: x(
          'The song runs at 120 BPM, two beats a second. Set the speed so that the dot crosses the 30 LEDs exactly once per beat.',
          'Píseň má 120 BPM, tedy dvě doby za sekundu. Nastavte rychlost tak, aby tečka přejela 30 LED přesně jednou za dobu.',
        ),
      },
    ],
    quiz: [
      {
        q: x(
          'A chase crosses 30 LEDs once per beat at 120 BPM. How fast is it?',
          'Běžící světlo přejede 30 LED jednou za dobu při 120 BPM. Jak je rychlé?',
        ),
        options: [x('30 LEDs/s', '30 LED/s'), x('120 LEDs/s', '120 LED/s'), x('60 LEDs/s', '60 LED/s')],
        answer: 2,
        why: x(
          '120 BPM is 2 beats a second; 30 LEDs in half a second is 60 LEDs/s.',
          '120 BPM jsou 2 doby za sekundu; 30 LED za půl sekundy je 60 LED/s.',
        ),
      },
    ],
  },
  {
    id: 'patterns',
    title: x('Patterns & palettes', 'Vzory a palety'),
    summary: x('Rows of colours, and scrolling them along a strip.', 'Řady barev a jejich posouvání po pásku.'),
    minutes: 3,
    color: '#4f9dff',
    badge: x('Colourist', 'Kolorista'),
    academy: 'effects',
    steps: [
      {
        kind: 'text',
        title: x('Effects paint pixels', 'Efekty malují pixely'),
        body: x(
          'An effect is a small program that paints the pixels of a prop over time. A pattern is a row of colours, from the library or drawn by you; a palette is a set of colours that effects blend between. The scroll effect moves a pattern round and round along the pixels.',
          'Efekt je malý program, který v čase maluje pixely rekvizity. Vzor je řada barev z knihovny nebo vaše vlastní; paleta je sada barev, mezi kterými efekty přecházejí. Efekt posunu posouvá vzor po pixelech stále dokola.',
        ),
      },
      {
        kind: 'widget',
        widget: 'patterns',
        title: x('Scroll a pattern', 'Posuňte vzor'),
        body: x(
          'The render engine plays a 60-LED strip here, just as a prop would. Try three different patterns and change the scroll speed.',
          'Vykreslovací jádro tu přehrává pásek se 60 LED, stejně jako by to dělala rekvizita. Vyzkoušejte tři různé vzory a změňte rychlost posunu.',
        ),
      },
    ],
    quiz: [
      {
        q: x('Why does a show file stay small?', 'Proč zůstává soubor show malý?'),
        options: [
          x('It holds effects and parameters, not every frame', 'Nese efekty a parametry, ne každý snímek'),
          x('It stores every frame in black and white', 'Ukládá každý snímek černobíle'),
          x('The props download the frames during the show', 'Rekvizity si snímky stahují během show'),
        ],
        answer: 0,
        why: x(
          'Each prop computes its frames from the effects itself, frame by frame.',
          'Každá rekvizita si snímky počítá z efektů sama, snímek po snímku.',
        ),
      },
    ],
  },
  {
    id: 'brightness',
    title: x('Brightness curves', 'Křivky jasu'),
    summary: x(
      'Gamma, master brightness and the steps in dark fades.',
      'Gama, celkový jas a schody v tmavých přechodech.',
    ),
    minutes: 3,
    color: '#ffc53d',
    badge: x('Dimmer master', 'Mistr stmívání'),
    academy: 'effects',
    steps: [
      {
        kind: 'text',
        title: x('The eye is not linear', 'Oko není lineární'),
        body: x(
          'The light of an LED grows evenly with its 8-bit level, but the eye notices small changes in the dark far more than in the bright. A gamma curve gives more of the 256 levels to the dark end, so that a fade looks even.',
          'Světlo LED roste s její 8bitovou úrovní rovnoměrně, ale oko si malých změn ve tmě všimne mnohem víc než ve světle. Gama křivka dává tmavému konci víc z 256 úrovní, takže přechod vypadá plynule.',
        ),
      },
      {
        kind: 'widget',
        widget: 'brightness',
        title: x('How many levels are left', 'Kolik úrovní zbývá'),
        body: x(
          'Turn the master brightness down to 10 % or less and watch how many distinct levels the strip has left.',
          'Stáhněte celkový jas na 10 % nebo níž a sledujte, kolik různých úrovní pásku zbude.',
        ),
      },
      {
        kind: 'text',
        title: x('Dim with care', 'Stmívejte s rozmyslem'),
        body: x(
          'The master brightness scales every level, so a low master leaves only a few steps and slow fades in the dark start to jump. The brightness limit is there to keep the peak current within what the cell and the board can give; for a dim look, darker colours in the show keep more levels than a very low master.',
          'Celkový jas násobí každou úroveň, takže při nízkém jasu zbude jen pár kroků a pomalé přechody ve tmě začnou skákat. Limit jasu je tu od toho, aby špičkový proud zůstal v mezích článku a desky; pro tlumený vzhled zachovají tmavší barvy v show víc úrovní než velmi nízký celkový jas.',
        ),
      },
    ],
    quiz: [
      {
        q: x(
          'The master brightness is at 5 %. What do you see in a slow fade?',
          'Celkový jas je na 5 %. Co uvidíte v pomalém přechodu?',
        ),
        options: [
          x('A smoother fade than at 100 %', 'Plynulejší přechod než při 100 %'),
          x('Visible steps in the dark', 'Viditelné schody ve tmě'),
          x('No difference at all', 'Vůbec žádný rozdíl'),
        ],
        answer: 1,
        why: x(
          'Only a few distinct 8-bit levels are left, so the fade jumps from step to step.',
          'Zbude jen pár různých 8bitových úrovní, takže přechod skáče ze schodu na schod.',
        ),
      },
    ],
  },
  {
    id: 'show-day',
    title: x('Show day checklist', 'Kontrolní seznam na den show'),
    summary: x('What to check the evening before and at the venue.', 'Co zkontrolovat večer předem a na místě.'),
    minutes: 4,
    color: '#b36bff',
    badge: x('Pro', 'Profík'),
    academy: 'runbook',
    steps: [
      {
        kind: 'checklist',
        title: x('The evening before', 'Večer předem'),
        body: x('Get the kit ready the day before the show.', 'Připravte výbavu den před show.'),
        items: [
          item(
            'charge',
            x('Charge every prop', 'Nabijte všechny rekvizity'),
            x('On a non-flammable surface, not unattended.', 'Na nehořlavé podložce a pod dohledem.'),
          ),
          item('phone', x('Charge the show phone', 'Nabijte telefon se show')),
          item(
            'router',
            x(
              'Pack the router and check that the show network comes up',
              'Zabalte router a ověřte, že síť pro show naběhne',
            ),
            x('Nothing else on the show network.', 'V síti pro show nic jiného.'),
          ),
          item('show', x('Load the shows and check the set list', 'Nahrajte show a zkontrolujte set list')),
        ],
      },
      {
        kind: 'checklist',
        title: x('At the venue', 'Na místě'),
        body: x('Before the doors open.', 'Před otevřením dveří.'),
        items: [
          item(
            'wifi',
            x(
              'Router on, show network up, one controller only',
              'Router zapnutý, síť pro show běží, jen jedna řídicí aplikace',
            ),
          ),
          item(
            'preflight',
            x(
              'Run the pre-show checklist to zero problems',
              'Projděte kontrolu před show a odstraňte všechny problémy',
            ),
          ),
          item(
            'dnd',
            x(
              'Show phone on flight mode with Wi-Fi on, screen lock off',
              'Telefon se show v režimu letadlo se zapnutou Wi-Fi, bez zámku obrazovky',
            ),
            x('No calls or notifications in the middle of a song.', 'Žádné hovory ani oznámení uprostřed písně.'),
          ),
          item('audio', x('Audio by cable, not Bluetooth', 'Zvuk kabelem, ne přes Bluetooth')),
          item(
            'rehearse',
            x('Rehearse one song with all props', 'Vyzkoušejte jednu píseň se všemi rekvizitami'),
            x(
              'Props charged and synchronised, with good signal.',
              'Rekvizity nabité a synchronizované, s dobrým signálem.',
            ),
          ),
          item(
            'strobe',
            x('Check the strobe and announce it', 'Zkontrolujte stroboskop a ohlaste ho'),
            x(
              'At most 3 flashes per second, and warn the audience in advance.',
              'Nejvýš 3 záblesky za sekundu a publikum předem upozorněte.',
            ),
          ),
        ],
      },
    ],
    quiz: [
      {
        q: x(
          'During the show the props show as offline but keep playing. What do you do?',
          'Během show se rekvizity hlásí jako offline, ale hrají dál. Co uděláte?',
        ),
        options: [
          x('Start the show again from a second phone', 'Spustím show znovu z druhého telefonu'),
          x('Stop the show at once', 'Okamžitě show zastavím'),
          x('Nothing now; check the router after the song', 'Teď nic; router zkontroluji po písni'),
        ],
        answer: 2,
        why: x(
          'The props freewheel on their own clocks; a second controller would take them over.',
          'Rekvizity jedou podle vlastních hodin; druhá řídicí aplikace by je převzala.',
        ),
      },
    ],
  },
  {
    id: 'safety',
    title: x('Safety & batteries', 'Bezpečnost a baterie'),
    summary: x('Lithium cells, charging and strobe limits.', 'Lithiové články, nabíjení a limity stroboskopu.'),
    minutes: 4,
    color: '#ff5263',
    badge: x('Safety first', 'Bezpečnost především'),
    academy: 'power',
    steps: [
      {
        kind: 'text',
        title: x('Treat the cell with care', 'S článkem opatrně'),
        body: x(
          'Most props run from one lithium-ion cell, which holds a lot of energy in a small space. Use cells with a protection circuit, insulate every joint, and never charge a swollen, dented or hot cell. Charge on a non-flammable surface, not unattended, at 0.5 C or less: a 3000 mAh cell at 1.5 A at most.',
          'Většina rekvizit běží z jednoho lithium-iontového článku, který v malém prostoru drží hodně energie. Používejte články s ochranným obvodem, zaizolujte každý spoj a nikdy nenabíjejte nafouklý, promáčknutý nebo horký článek. Nabíjejte na nehořlavé podložce, pod dohledem a proudem nejvýš 0,5 C: článek 3000 mAh nejvýš 1,5 A.',
        ),
      },
      {
        kind: 'text',
        title: x('Watch the cell', 'Hlídejte článek'),
        body: x(
          'The prop measures its cell voltage all the time, and Stagehand shows it as a percentage in the prop list. Below 3.2 V the first pixel flashes red every two seconds: charge before the next song. If a cell gets hot, switch the prop off, take it outside and keep away from it.',
          'Rekvizita neustále měří napětí článku a Stagehand ho v seznamu rekvizit ukazuje v procentech. Pod 3,2 V první pixel každé dvě sekundy zabliká červeně: před další písní nabíjejte. Když se článek zahřeje, rekvizitu vypněte, vyneste ven a držte se od ní dál.',
        ),
      },
      {
        kind: 'widget',
        widget: 'strobe',
        title: x('Strobe without harm', 'Stroboskop bez rizika'),
        body: x(
          'Fast flashing can trigger seizures in photosensitive viewers. At 120 BPM, find a number of flashes per beat that stays at 3 flashes per second or below.',
          'Rychlé blikání může u fotosenzitivních diváků vyvolat záchvat. Při 120 BPM najděte počet záblesků na dobu, který nepřekročí 3 záblesky za sekundu.',
        ),
      },
    ],
    quiz: [
      {
        q: x('A cell is swollen. What do you do?', 'Článek je nafouklý. Co uděláte?'),
        options: [
          x('Charge it slowly overnight', 'Nabiju ho pomalu přes noc'),
          x('Stop using it and never charge it', 'Přestanu ho používat a už ho nenabíjím'),
          x('Wrap it in tape and keep playing', 'Omotám ho páskou a hraju dál'),
        ],
        answer: 1,
        why: x(
          'A swollen, dented or hot cell must never be charged.',
          'Nafouklý, promáčknutý ani horký článek se nesmí nabíjet.',
        ),
      },
      {
        q: x(
          'At 120 BPM, how many flashes per beat stay within 3 flashes per second?',
          'Kolik záblesků na dobu při 120 BPM zůstane v limitu 3 záblesků za sekundu?',
        ),
        options: [x('1', '1'), x('2', '2'), x('4', '4')],
        answer: 0,
        why: x(
          '120 BPM is 2 beats a second: 1 flash per beat gives 2 flashes per second, 2 per beat would give 4.',
          '120 BPM jsou 2 doby za sekundu: 1 záblesk na dobu dává 2 záblesky za sekundu, 2 na dobu by daly 4.',
        ),
      },
    ],
  },
];

const BY_ID = new Map<string, Lesson>(LESSONS.map((l) => [l.id, l]));
export const findLesson = (id: string | undefined): Lesson | undefined => (id ? BY_ID.get(id) : undefined);

/** The lesson after `id` in order, or undefined after the last one. */
export function nextLesson(id: string): Lesson | undefined {
  const i = LESSON_IDS.indexOf(id as LessonId);
  return i >= 0 ? findLesson(LESSON_IDS[i + 1]) : undefined;
}

/** The meta badges' names. */
export const META_NAMES: Record<'first' | 'half' | 'all' | 'perfect', Text> = {
  first: x('First step', 'První krok'),
  half: x('Halfway', 'V polovině'),
  all: x('Graduate', 'Absolvent'),
  perfect: x('Flawless', 'Bez chyby'),
};
export const META_COLOR = '#ff4fd8';
