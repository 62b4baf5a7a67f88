mod debian/build-php/modules/qxsso.so
mod php/qxsso.ini
