// The clubs pack: siteswap patterns.
import { juggleTrack, trick, type Rec } from './build';

const clubs = (
  id: string,
  siteswap: string,
  name: string,
  cs: string,
  desc: string,
  descCs: string,
  difficulty: 1 | 2 | 3 | 4 | 5,
): Rec =>
  trick(
    {
      id,
      name,
      cs,
      desc,
      descCs,
      props: ['clubs'],
      family: 'juggling',
      difficulty,
      tags: ['siteswap', siteswap],
      aliases: [`siteswap ${siteswap}`],
      led: [
        'One colour per club lets the eye follow each throw.',
        'Každá kužel jinou barvou, ať oko sleduje každý hod.',
      ],
      to: id === 'clubs.cascade3' ? [['clubs.441'], ['clubs.531']] : [['clubs.cascade3']],
    },
    { hands: 'pair', cycle: { beats: 1 }, tracks: [juggleTrack(siteswap)] },
  );

export const JUGGLING_PACK: Rec[] = [
  clubs(
    'clubs.cascade3',
    '3',
    'Three-club cascade',
    'Kaskáda se třemi kuželi',
    'Three clubs thrown alternately from hand to hand in a figure eight.',
    'Tři kužele házené střídavě z ruky do ruky v osmičce.',
    2,
  ),
  clubs(
    'clubs.441',
    '441',
    '441',
    '441',
    'Two high throws and a quick pass across.',
    'Dva vysoké hody a rychlé podání napříč.',
    3,
  ),
  clubs(
    'clubs.531',
    '531',
    '531',
    '531',
    'A high throw, a cascade throw and a quick pass.',
    'Vysoký hod, kaskádový hod a rychlé podání.',
    3,
  ),
  clubs(
    'clubs.423',
    '423',
    '423',
    '423',
    'A column throw, a held club and a crossing throw.',
    'Sloupcový hod, podržený kužel a hod napříč.',
    3,
  ),
  clubs(
    'clubs.shower3',
    '51',
    'Three-club shower',
    'Sprcha se třemi kuželi',
    'High throws from one hand, quick passes back from the other.',
    'Vysoké hody jednou rukou, rychlá podání zpět druhou.',
    4,
  ),
  clubs(
    'clubs.fountain4',
    '4',
    'Four-club fountain',
    'Fontána se čtyřmi kuželi',
    'Four clubs, each hand juggling two in its own column.',
    'Čtyři kužele, každá ruka žongluje se dvěma ve svém sloupci.',
    4,
  ),
  clubs(
    'clubs.cascade5',
    '5',
    'Five-club cascade',
    'Kaskáda s pěti kuželi',
    'Five clubs in a high cascade with double spins.',
    'Pět kuželů ve vysoké kaskádě s dvojitými otáčkami.',
    5,
  ),
];
