// The gig store as jam mode and show control use it: the show-control view, the chase state,
// the set lists with the running set, and the actions that change them.
export { gig, useGig } from '../gig/gigStore';
