set -e
varno listen 47806 --count 1 --timeout 5 --fields card16,array8        --reply 8 card16,array8 "@1 @2" &
sleep 0.5
varno send --reply-fields card16,array8 127.0.0.1:47806 card16,array8 4660 6162
wait
