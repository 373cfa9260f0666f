// Every widget group of the handbook: each file in groups/ registers its group with the names of
// the widgets it holds; the group's own module loads only when one of them nears the viewport.
import.meta.glob('./groups/*.ts', { eager: true });
