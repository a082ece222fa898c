// A code on a span over several lines.
/* unterminated
comment
