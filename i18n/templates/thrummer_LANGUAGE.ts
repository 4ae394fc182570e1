<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The start of a new language's catalogue: copy to i18n/thrummer_<language>.ts,
     put the language's code in language="", then run update_translations
     (i18n/README.md). An empty file is no catalogue: lupdate refuses it. -->
<TS version="2.1" language="LANGUAGE" sourcelanguage="en">
</TS>
